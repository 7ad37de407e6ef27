#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/container/static_vector.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <utility>

namespace Web {

class Connection;

using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
// The buffers of one write: a frame's head and payload, an answer's line and fields. They go
// to the stream together (the plain socket sends them in one gathered call, TLS joins them
// into one record), so that a frame is one send and one segment, not one per buffer. A
// sequence of more buffers goes in several writes.
using WriteBuffers = boost::container::static_vector<boost::asio::const_buffer, 16>;

// The byte stream of one connection as the protocol library sees it, whatever carries it:
// the plain socket, TLS, or memory (fuzzing). Reads and writes go to the connection's own
// stream operations, so one piece of HTTP and websocket code serves every kind. A write
// takes every byte it is given before it completes, and writes wait for each other (the
// connection's own batches of frames share the stream with the library's writes), so the
// library's frames never interleave with the connection's.
//
// Threads: the server's I/O thread only.
void transportRead(Connection& owner, boost::asio::mutable_buffer buffer, IoHandler handler);
void transportWrite(Connection& owner, const WriteBuffers& buffers, IoHandler handler);
void transportShutdown(Connection& owner, DoneHandler handler);
void transportClose(Connection& owner);

class Transport {
public:
    using executor_type = boost::asio::any_io_executor;

    Transport(Connection& owner, executor_type executor) : owner(owner), executor(std::move(executor)) {}

    executor_type get_executor() const noexcept { return executor; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, boost::asio::mutable_buffer buffer) {
                transportRead(owner, buffer, IoHandler(std::move(handler)));
            },
            token, firstOf(buffers));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const WriteBuffers& pieces) {
                transportWrite(owner, pieces, IoHandler(std::move(handler)));
            },
            token, gather(buffers));
    }

    Connection& owner;

private:
    // A read fills one buffer: the first that has room.
    template <class Buffers>
    static boost::asio::mutable_buffer firstOf(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer buffer(*it);
            if (buffer.size() > 0) return buffer;
        }
        return boost::asio::mutable_buffer();
    }

    // A write takes the sequence's buffers that hold bytes, as many as fit.
    template <class Buffers>
    static WriteBuffers gather(const Buffers& buffers) {
        WriteBuffers pieces;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && pieces.size() < pieces.capacity(); ++it) {
            boost::asio::const_buffer buffer(*it);
            if (buffer.size() > 0) pieces.push_back(buffer);
        }
        return pieces;
    }

    executor_type executor;
};

// How the websocket implementation ends the stream: after the closing handshake (the
// sending direction, with TLS its close notification), and at its time-outs (at once).
inline void teardown(boost::beast::role_type, Transport& transport, boost::system::error_code& error) {
    transportClose(transport.owner);
    error = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, Transport& transport, Handler&& handler) {
    transportShutdown(transport.owner, DoneHandler(std::forward<Handler>(handler)));
}

inline void beast_close_socket(Transport& transport) { transportClose(transport.owner); }

}  // namespace Web

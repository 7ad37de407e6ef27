#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace GLOBAL {

// A text held inside its owner up to `Inline` characters, on the heap only beyond that.
// The tag records carry their EPC and output line this way: their memory blocks are
// recycled whole, but a std::string inside a record would be freed with the record (on
// an output's thread) and allocated again for the next read (on the reader's thread).
template <std::size_t Inline>
class InlineText {
public:
    InlineText() = default;
    InlineText(std::string_view text) { assign(text); }  // NOLINT: converting, as std::string
    InlineText(const InlineText& other) { assign(other.view()); }
    InlineText& operator=(const InlineText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    InlineText& operator=(std::string_view text) {
        assign(text);
        return *this;
    }

    void assign(std::string_view text) {
        if (text.size() <= Inline) {
            // memmove: the text may be a part of this one.
            std::memmove(local, text.data(), text.size());
            length = text.size();
            onHeap = false;
        } else {
            heap.assign(text.data(), text.size());
            onHeap = true;
        }
    }

    // Room for exactly `size` characters to be written in place (their old content is
    // unspecified); the text is then that long.
    char* overwrite(std::size_t size) {
        if (size <= Inline) {
            length = size;
            onHeap = false;
            return local;
        }
        heap.resize(size);
        onHeap = true;
        return &heap[0];
    }

    std::string_view view() const { return onHeap ? std::string_view(heap) : std::string_view(local, length); }
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return onHeap ? heap.size() : length; }
    bool empty() const { return size() == 0; }
    void appendTo(std::string& out) const {
        const std::string_view text = view();
        out.append(text.data(), text.size());
    }

private:
    char local[Inline];
    std::size_t length = 0;
    bool onHeap = false;
    // Kept when a shorter text follows, so a record reused for long texts grows it once.
    std::string heap;
};

}  // namespace GLOBAL

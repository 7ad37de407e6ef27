#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/Sha256.h"
#include "tests/support/TempFolder.h"

namespace {

struct Vector {
    std::string text;
    std::string digest;
};

// Published SHA-256 test vectors, in the upper-case form the device UID and the
// configuration hashes use.
const Vector vectors[] = {
    {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
    {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
};

TEST(Sha256Test, TextDigestsMatchThePublishedVectorsInUpperCase) {
    for (const Vector& v : vectors) {
        EXPECT_EQ(GLOBAL::sha256Hex(v.text), v.digest) << "length " << v.text.size();
    }
}

TEST(Sha256Test, TextDigestCoversZeroBytes) {
    EXPECT_NE(GLOBAL::sha256Hex(std::string("a\0b", 3)), GLOBAL::sha256Hex("a"));
}

TEST(Sha256Test, FileDigestCoversEveryBlockAndTheShortLastOne) {
    test_support::TempFolder folder;
    // Sizes around the 4096-byte read block: a lost or repeated last block shows here.
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 10000u}) {
        std::string content;
        for (std::size_t i = 0; i < size; ++i) content.push_back(static_cast<char>(i * 7 % 256));
        const std::string path = folder.file("image-" + std::to_string(size));
        std::ofstream(path, std::ios::binary) << content;
        EXPECT_EQ(GLOBAL::sha256HexOfFile(path), GLOBAL::sha256Hex(content)) << "size " << size;
    }
    const std::string million = folder.file("million");
    std::ofstream(million, std::ios::binary) << vectors[3].text;
    EXPECT_EQ(GLOBAL::sha256HexOfFile(million), vectors[3].digest);
}

TEST(Sha256Test, FileThatCannotBeReadHasNoDigest) {
    test_support::TempFolder folder;
    EXPECT_EQ(GLOBAL::sha256HexOfFile(folder.file("missing")), "");
    // A folder opens on Linux but cannot be read: not the digest of an empty file.
    EXPECT_EQ(GLOBAL::sha256HexOfFile(folder.path), "");
}

}  // namespace

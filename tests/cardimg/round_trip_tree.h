#pragma once
// A host tree with what a card image must carry through the DOS view:
// nested and empty directories, a hidden file, a read-only file, a
// zero-length file, a file over 64 KiB, long names that get aliases.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform_hosted/temp_tree.h"

namespace talverin::testing {

inline std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that repeat nowhere, in one file or across files of other seeds.
inline std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// One host file of the round-trip tree: where it lies, what it holds, and
// where the card puts it under the DOS view's aliases.
struct TreeFile {
    const char* host;
    const char* card;
    std::string contents;
};

inline std::vector<TreeFile> round_trip_files() {
    return {
        {"readme.txt", "README.TXT", "read me\n"},
        {".profile", "PROFIL~1", "hidden by its dot\n"},
        {"locked.txt", "LOCKED.TXT", "read-only\n"},
        {"empty.dat", "EMPTY.DAT", ""},
        {"big.bin", "BIG.BIN", pattern(70000, 7)},
        {"archive.tar.gz", "ARCHIV~1.GZ", pattern(300, 3)},
        {"My Documents/letter to mum.txt", "MYDOCU~1/LETTER~1.TXT", "Dear mum\n"},
        {"My Documents/deeper/still/note.txt", "MYDOCU~1/DEEPER/STILL/NOTE.TXT", "deep\n"},
        {"sub/a+b.c", "SUB/A_B~1.C", "plus\n"},
    };
}

// The tree in SRC below the temporary tree's root, each file with its own
// time stamp.
inline void make_round_trip_tree(const TempTree& tree) {
    for (const char* dir : {"SRC/My Documents/deeper/still", "SRC/sub/nothing", "SRC/empty", "SRC/shell/x",
                            "SRC/shell/y"}) {
        tree.dir(dir);
    }
    long when = 1'000'000'000;
    for (const TreeFile& file : round_trip_files()) {
        const std::string path = std::string("SRC/") + file.host;
        tree.file(path, file.contents);
        tree.stamp(path, when);
        when += 3'601;
    }
    chmod(tree.path("SRC/locked.txt").c_str(), 0444);
}

}  // namespace talverin::testing

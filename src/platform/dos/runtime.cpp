// The few runtime pieces the program's code needs on DOS, where no C or C++
// library is linked: the string and memory functions the compiler calls,
// the one allocation (the Program), and what a fault of this program's own
// would call.

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/dos/dos_call.h"
#include "run/exits.h"
#include "run/program.h"
#include "run/top_level.h"

extern "C" {

void* memcpy(void* dest, const void* src, std::size_t count) {
    void* d = dest;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
    return dest;
}

void* memmove(void* dest, const void* src, std::size_t count) {
    if (dest <= src || static_cast<const char*>(src) + count <= dest) return memcpy(dest, src, count);
    char* d = static_cast<char*>(dest) + count - 1;
    const char* s = static_cast<const char*>(src) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return dest;
}

void* memset(void* dest, int value, std::size_t count) {
    void* d = dest;
    asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return dest;
}

int memcmp(const void* a, const void* b, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < count; ++i) {
        if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
    }
    return 0;
}

std::size_t strlen(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

char* strchr(const char* text, int c) {
    for (;; ++text) {
        if (*text == static_cast<char>(c)) return const_cast<char*>(text);
        if (*text == '\0') return nullptr;
    }
}

void __cxa_pure_virtual() {
    talverin::program_fault("a pure virtual function was called");
}

void abort() {
    talverin::program_fault("abort");
}

}  // extern "C"

namespace {

// The one object the program allocates, made once before the run.
alignas(talverin::Program) unsigned char program_space[sizeof(talverin::Program)];
bool program_space_taken = false;

}  // namespace

void* operator new(std::size_t bytes) {
    if (program_space_taken || bytes > sizeof program_space) talverin::program_fault("a second allocation");
    program_space_taken = true;
    return program_space;
}

void operator delete(void*) noexcept {}
void operator delete(void*, std::size_t) noexcept {}

// The library's throws, which a program without exceptions ends in.
namespace std {
void __throw_bad_function_call() {
    talverin::program_fault("bad function call");
}
void __throw_length_error(const char* what) {
    talverin::program_fault(what);
}
void __throw_out_of_range_fmt(const char* what, ...) {
    talverin::program_fault(what);
}
}  // namespace std

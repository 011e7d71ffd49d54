#pragma once
// Card images for the cardimg tests: assembled by the program on a virtual
// PC, or a few bytes written out by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "card_files/card_model.h"
#include "platform/virtual/virtual_disk.h"
#include "support/virtual_run.h"
#include "support/worked_example.h"

namespace talverin::testing {

using cardimg::Bytes;

// The card image the device assembled from the tree that `stage` puts on
// drive C:, sent with the command tail `tail`.
inline Bytes card_of(const std::function<void(VirtualDisk&)>& stage, const std::string& tail) {
    VirtualRun run;
    stage(run.pc.disk);
    run.set_tail(tail);
    EXPECT_EQ(run.run(), 0) << run.console();
    const auto image = run.pc.ports.device->card().image();
    return Bytes(image.begin(), image.end());
}

// Table at 48: A.TXT 48, B 80, SUB 112, terminator 144, SUB's link 160,
// C.DAT 192, terminator 224; data_start 240; A.TXT 240, B 340, C.DAT 345;
// image_end 70,345.
inline Bytes worked_example_card() { return card_of(stage_worked_example, " C:\\SRC"); }

// The tree C:\SRC with F1 (10 bytes), D1 and E (empty); D1 holds F2 (20),
// D2 (empty) and D3, which holds F3 (30).
inline void stage_nested(VirtualDisk& disk) {
    VirtualNode& src = disk.drive('C').add_dir("SRC");
    src.add_file("F1", 10);
    VirtualNode& d1 = src.add_dir("D1");
    d1.add_dir("D2");
    d1.add_file("F2", 20);
    d1.add_dir("D3").add_file("F3", 30);
    src.add_dir("E");
}

// Root: F1 48, D1 80, E 112, terminator 144. D1's sub-table 160 to 304:
// link 160, F2 192, D2 224, D3 256, terminator 288. D2 is empty and found
// when the table ended at 304, where D3's sub-table then goes: link 304,
// F3 336, terminator 368. E is empty, found at 384 = data_start.
// F1 384, F2 394, F3 414; image_end 444.
inline Bytes nested_card() { return card_of(stage_nested, " C:\\SRC"); }

inline void put(Bytes& bytes, std::size_t at, const std::vector<std::uint8_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) bytes.at(at + i) = values[i];
}
inline void put_text(Bytes& bytes, std::size_t at, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) bytes.at(at + i) = static_cast<std::uint8_t>(text[i]);
}
inline void put_le16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    put(bytes, at, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}
inline void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    put(bytes, at,
        {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

}  // namespace talverin::testing

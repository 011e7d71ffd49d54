#pragma once
// The one state object of a run: everything the program keeps lives here,
// created once before the run, fixed in size.

#include <array>
#include <cstdint>
#include <optional>

#include "cmdline/switches.h"
#include "image/card_image.h"
#include "image/request_records.h"
#include "image/scan_state.h"
#include "link/link_state.h"
#include "platform/card_image_input.h"
#include "platform/ctrl_break.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "transfer/transfer_engine.h"

namespace talverin {

inline constexpr std::size_t PATH_BUFFER_SIZE = 67;

struct ControlState {
    std::optional<MemoryBlock> program_block;
    bool break_handler_installed = false;
    bool check_tree_before_link = false;
    const CardImageInput* card_image = nullptr;  // none: the run sends a tree
    bool saved_break_checking = false;
    BreakVector saved_break_vector{};
};

struct Program {
    explicit Program(const Platform& platform_services) : platform(platform_services) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Platform platform;
    ControlState control;
    // Working path; its start is source_path.
    std::array<char, PATH_BUFFER_SIZE> path_buffer{};
    std::uint8_t source_path_length = 0;
    CardImage image;
    ScanState scan;
    LinkState link;
    SwitchParserState cmdline;
    RequestRecords requests;
    TransferEngine transfer;
    // Carries every placement record; the last thing in the program's image.
    std::array<std::uint8_t, PLACEMENT_RECORD_SIZE> scratch_record{};
};

}  // namespace talverin

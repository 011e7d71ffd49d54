#pragma once
// Stops the emulated CPU right after a chosen port instruction, before the
// next instruction runs, as an interrupt that came with that port access
// would.
//
// Unicorn stops only between translated blocks, or at a code hook that asks
// it to; an IN or OUT hook cannot even tell where its instruction is. So a
// code hook sits after every byte of the program that may be an IN AL,DX or
// OUT DX,AL (its only port instructions): the first of them to run after a
// port access is right after that access's instruction. Most of those bytes
// are no instruction at all, and every hook costs each hooked instruction a
// look at all of them, so once the same few places have followed the last
// TRIM_AFTER port accesses, only those keep their hooks; a port instruction
// met later somewhere else brings every hook back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "real_mode_cpu.h"

namespace talverin::testing {

class AfterPortStops {
public:
    static constexpr std::uint8_t IN_AL_DX = 0xEC;
    static constexpr std::uint8_t OUT_DX_AL = 0xEE;
    static constexpr unsigned TRIM_AFTER = 4096;

    // `image`: the program as loaded at linear address `base`.
    AfterPortStops(RealModeCpu& cpu, std::uint32_t base, std::span<const std::uint8_t> image);

    // From the IN and OUT hooks, after each access; `stop`: the CPU is to
    // stop right after this instruction.
    void port_instruction_done(std::uint8_t opcode, std::uint16_t port, bool stop);

    // Once the CPU has stopped, first: where it stopped for a stop asked,
    // the instruction there not yet run.
    std::optional<std::uint32_t> take_stop();
    // Then: where emulation is to go on from, if the watch stopped the CPU
    // (after a stop at a hook Unicorn 2.0 leaves a 16-bit CPU's EIP wrong,
    // so CS:IP is not to be trusted). The hooks change here when due.
    std::optional<std::uint32_t> take_resume();
    // Why a stop asked could not be made; empty while none failed.
    const std::string& fault() const { return fault_; }
    // A stop was asked that has not been made.
    bool stop_owed() const { return pending_ && pending_->stop; }

private:
    struct Pending {
        std::uint8_t opcode;
        std::uint16_t port;
        bool stop;
    };

    static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* context);
    void after(std::uint32_t address);
    // The last port instruction had no hook after it.
    void missed();
    void hook(std::uint32_t address);
    void set_hooks(bool every_one);

    RealModeCpu& cpu_;
    std::uint32_t base_;
    std::uint32_t end_;
    std::vector<std::uint32_t> candidates_;
    std::vector<std::pair<std::uint32_t, uc_hook>> hooks_;
    std::unordered_set<std::uint32_t> confirmed_;
    std::optional<Pending> pending_;
    unsigned quiet_ = 0;
    bool trimmed_ = false;
    bool change_due_ = false;
    // A stop is asked for and not yet made.
    bool stopping_ = false;
    std::optional<std::uint32_t> stopped_at_;
    std::optional<std::uint32_t> resume_at_;
    std::string fault_;
};

}  // namespace talverin::testing

#include "exe_on_virtual_pc.h"

#include <unicorn/unicorn.h>

#include <optional>
#include <vector>

#include "after_port_stops.h"
#include "dos_services.h"
#include "mz_loader.h"
#include "real_mode_cpu.h"

namespace talverin::testing {
namespace {

constexpr std::uint8_t IN_AL_DX = AfterPortStops::IN_AL_DX;
constexpr std::uint8_t OUT_DX_AL = AfterPortStops::OUT_DX_AL;
constexpr std::uint8_t INT_CTRL_BREAK = 0x1B;
// Where emulation would stop by itself: the reset vector, which no DOS
// program runs.
constexpr std::uint64_t NEVER_REACHED = 0xFFFF0;

// One run: the CPU, DOS, and the break key's presses on their way to the
// program. A press comes from the virtual PC in the middle of a port access,
// inside an IN or OUT hook, where the CPU cannot take an interrupt: the CPU
// is stopped right after that port instruction, and there the harness
// raises INT 1Bh as the CPU would.
class ExeRun {
public:
    ExeRun(VirtualPc& pc, std::span<const std::uint8_t> exe, const ExeOptions& options)
        : pc_(pc), options_(options) {
        std::vector<std::uint8_t> memory(REAL_MODE_MEMORY);
        program_ = load_mz(exe, memory, VirtualProcess::PROGRAM_SEGMENT, ARENA_END, pc.process.command_tail());
        lay_out_bios(memory, pc);
        cpu_.write(0, memory);
        dos_.emplace(cpu_, pc, program_, BreakVector{&ExeRun::pressed, this});

        cpu_.set_reg(UC_X86_REG_DS, program_.psp_segment);
        cpu_.set_reg(UC_X86_REG_ES, program_.psp_segment);
        cpu_.set_reg(UC_X86_REG_SS, program_.ss);
        cpu_.set_reg(UC_X86_REG_SP, program_.sp);
        cpu_.set_reg(UC_X86_REG_CS, program_.cs);
        cpu_.set_reg(UC_X86_REG_IP, program_.ip);
        cpu_.set_eflags(0x0202);

        add_hook(UC_HOOK_INSN, reinterpret_cast<void*>(&ExeRun::on_in), 1, 0, UC_X86_INS_IN);
        add_hook(UC_HOOK_INSN, reinterpret_cast<void*>(&ExeRun::on_out), 1, 0, UC_X86_INS_OUT);
        add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(&ExeRun::on_interrupt), 1, 0);
        const std::uint32_t load = linear(program_.load_segment, 0);
        stops_.emplace(cpu_, load, std::span<const std::uint8_t>(memory).subspan(load, program_.module_bytes));
        if (options.count_instructions) {
            add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(&ExeRun::on_instruction), 1, 0);
        }
    }

    ExeOutcome run() {
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::uint32_t> resume;
        while (fault_.empty() && !dos_->exit_code()) {
            const auto spent = std::chrono::steady_clock::now() - started;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(options_.most - spent);
            if (left.count() <= 0) {
                fault_ = "still running after " + std::to_string(options_.most.count()) + " s, at " + cpu_.where();
                break;
            }
            const uc_err error = uc_emu_start(cpu_.engine(), resume ? *resume : cpu_.here(), NEVER_REACHED,
                                              static_cast<std::uint64_t>(left.count()), 0);
            if (fault_.empty()) fault_ = stops_->fault();
            if (!fault_.empty() || dos_->exit_code()) break;
            const auto stopped = stops_->take_stop();
            resume = stops_->take_resume();
            if (stopped) {
                guarded([&] { resume = raise_ctrl_break(*stopped); });
                continue;
            }
            if (resume) continue;
            if (error != UC_ERR_OK) {
                fault_ = std::string("the CPU stopped: ") + uc_strerror(error) + ", at " + cpu_.where();
            } else if (std::chrono::steady_clock::now() - started < options_.most) {
                fault_ = "the CPU stopped at " + cpu_.where() + " without the program ending (HLT?)";
            }
        }
        if (fault_.empty() && stops_->stop_owed()) fault_ = "a Ctrl-Break was pressed that never reached the program";

        ExeOutcome outcome;
        outcome.exit_code = fault_.empty() ? dos_->exit_code() : std::nullopt;
        outcome.fault = fault_;
        outcome.breaks_delivered = breaks_delivered_;
        outcome.break_vectors_put_back =
            dos_->vector(INT_CTRL_BREAK) == FarPointer{BIOS_DUMMY_HANDLER, BIOS_SEGMENT} &&
            dos_->vector(0x23) == FarPointer{DOS_CTRL_C_HANDLER, DOS_SEGMENT};
        outcome.instructions = instructions_;
        return outcome;
    }

private:
    void add_hook(int type, void* callback, std::uint64_t begin, std::uint64_t end) {
        uc_hook hook;
        if (uc_hook_add(cpu_.engine(), &hook, type, callback, this, begin, end) != UC_ERR_OK) {
            throw HarnessFault("uc_hook_add failed");
        }
    }
    void add_hook(int type, void* callback, std::uint64_t begin, std::uint64_t end, int instruction) {
        uc_hook hook;
        if (uc_hook_add(cpu_.engine(), &hook, type, callback, this, begin, end, instruction) != UC_ERR_OK) {
            throw HarnessFault("uc_hook_add failed");
        }
    }

    // Nothing may unwind through the emulator's frames: a fault stops it.
    template <typename Body>
    void guarded(Body body) {
        try {
            body();
        } catch (const std::exception& failure) {
            fault_ = failure.what();
        } catch (...) {
            fault_ = "an exception of the virtual PC's";
        }
        if (!fault_.empty()) uc_emu_stop(cpu_.engine());
    }

    static void pressed(void* context) { static_cast<ExeRun*>(context)->press(); }

    void press() {
        // Every press the virtual PC scripts comes within a port access.
        if (!port_access_) {
            fault_ = "a Ctrl-Break came outside a port access, where the harness cannot place it";
            return;
        }
        press_now_ = true;
    }

    std::uint8_t port_access(std::uint8_t opcode, std::uint16_t port, int size, std::uint8_t value) {
        if (size != 1) throw HarnessFault("a " + std::to_string(size) + "-byte port access");
        port_access_ = true;
        if (opcode == IN_AL_DX) {
            value = pc_.ports.bus.port_in(port);
        } else {
            pc_.ports.bus.port_out(port, value);
        }
        port_access_ = false;
        stops_->port_instruction_done(opcode, port, press_now_);
        press_now_ = false;
        return value;
    }

    static std::uint32_t on_in(uc_engine*, std::uint32_t port, int size, void* context) {
        auto& run = *static_cast<ExeRun*>(context);
        std::uint8_t value = 0xFF;
        run.guarded([&] { value = run.port_access(IN_AL_DX, static_cast<std::uint16_t>(port), size, 0); });
        return value;
    }

    static void on_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* context) {
        auto& run = *static_cast<ExeRun*>(context);
        run.guarded([&] {
            run.port_access(OUT_DX_AL, static_cast<std::uint16_t>(port), size, static_cast<std::uint8_t>(value));
        });
    }

    static void on_interrupt(uc_engine* uc, std::uint32_t number, void* context) {
        auto& run = *static_cast<ExeRun*>(context);
        run.guarded([&] { run.dos_->interrupt(static_cast<std::uint8_t>(number)); });
        if (run.dos_->exit_code()) uc_emu_stop(uc);
    }

    static void on_instruction(uc_engine*, std::uint64_t, std::uint32_t, void* context) {
        ++static_cast<ExeRun*>(context)->instructions_;
    }

    // INT 1Bh as the CPU takes an interrupt at `at`, where it stopped (the
    // instruction there not yet run): FLAGS, CS and IP pushed, IF and TF
    // cleared, CS:IP from the vector, where it goes on.
    std::uint32_t raise_ctrl_break(std::uint32_t at) {
        const std::uint16_t cs = cpu_.reg(UC_X86_REG_CS);
        cpu_.set_reg(UC_X86_REG_IP, static_cast<std::uint16_t>(at - linear(cs, 0)));
        const std::uint32_t flags = cpu_.eflags();
        // A key's interrupt would wait for STI; the program does no port
        // access with interrupts off.
        if ((flags & FLAG_IF) == 0) throw HarnessFault("interrupts were off right after the port access");
        const std::uint16_t ss = cpu_.reg(UC_X86_REG_SS);
        const auto sp = static_cast<std::uint16_t>(cpu_.reg(UC_X86_REG_SP) - 6);
        cpu_.set_word(linear(ss, sp), cpu_.reg(UC_X86_REG_IP));
        cpu_.set_word(linear(ss, static_cast<std::uint16_t>(sp + 2)), cs);
        cpu_.set_word(linear(ss, static_cast<std::uint16_t>(sp + 4)), static_cast<std::uint16_t>(flags));
        cpu_.set_reg(UC_X86_REG_SP, sp);
        cpu_.set_eflags(flags & ~(FLAG_IF | FLAG_TF));
        const FarPointer handler = dos_->vector(INT_CTRL_BREAK);
        cpu_.set_reg(UC_X86_REG_CS, handler.segment);
        cpu_.set_reg(UC_X86_REG_IP, handler.offset);
        ++breaks_delivered_;
        return linear(handler.segment, handler.offset);
    }

    VirtualPc& pc_;
    ExeOptions options_;
    RealModeCpu cpu_;
    LoadedProgram program_;
    std::optional<DosServices> dos_;
    std::optional<AfterPortStops> stops_;
    std::string fault_;
    bool port_access_ = false;
    bool press_now_ = false;
    unsigned breaks_delivered_ = 0;
    std::uint64_t instructions_ = 0;
};

}  // namespace

ExeOutcome run_exe_on(VirtualPc& pc, std::span<const std::uint8_t> exe, const ExeOptions& options) {
    try {
        ExeRun run(pc, exe, options);
        return run.run();
    } catch (const HarnessFault& fault) {
        ExeOutcome outcome;
        outcome.fault = fault.what();
        return outcome;
    }
}

}  // namespace talverin::testing

#include "after_port_stops.h"

namespace talverin::testing {

AfterPortStops::AfterPortStops(RealModeCpu& cpu, std::uint32_t base, std::span<const std::uint8_t> image)
    : cpu_(cpu), base_(base), end_(base + static_cast<std::uint32_t>(image.size())) {
    for (std::size_t at = 0; at < image.size(); ++at) {
        if (image[at] == IN_AL_DX || image[at] == OUT_DX_AL) {
            candidates_.push_back(base + static_cast<std::uint32_t>(at) + 1);
        }
    }
    set_hooks(true);
}

void AfterPortStops::hook(std::uint32_t address) {
    uc_hook handle;
    if (uc_hook_add(cpu_.engine(), &handle, UC_HOOK_CODE, reinterpret_cast<void*>(&AfterPortStops::on_code), this,
                    std::uint64_t{address}, std::uint64_t{address}) != UC_ERR_OK) {
        throw HarnessFault("uc_hook_add failed");
    }
    hooks_.emplace_back(address, handle);
}

void AfterPortStops::set_hooks(bool every_one) {
    for (const auto& [address, handle] : hooks_) uc_hook_del(cpu_.engine(), handle);
    hooks_.clear();
    for (const std::uint32_t address : candidates_) {
        if (every_one || confirmed_.contains(address)) hook(address);
    }
    // Code translated with the hooks gone or missing is translated afresh.
    uc_ctl_remove_cache(cpu_.engine(), base_, end_);
    trimmed_ = !every_one;
    quiet_ = 0;
}

void AfterPortStops::port_instruction_done(std::uint8_t opcode, std::uint16_t port, bool stop) {
    if (pending_) {
        missed();
        // No hook may run again soon: the CPU stops where it can, at the
        // end of this block or at a hook.
        if (change_due_ && !stopping_) {
            stopping_ = true;
            uc_emu_stop(cpu_.engine());
        }
    }
    pending_ = Pending{opcode, port, stop};
}

void AfterPortStops::missed() {
    const bool stop = pending_->stop;
    pending_.reset();
    if (stop) {
        fault_ = "a port instruction with no hook after it: the Ctrl-Break could not be placed right after it";
        uc_emu_stop(cpu_.engine());
        return;
    }
    // One found only now: every place is watched again.
    if (trimmed_) change_due_ = true;
}

void AfterPortStops::on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* context) {
    auto& stops = *static_cast<AfterPortStops*>(context);
    const auto at = static_cast<std::uint32_t>(address);
    // A stop asked for earlier comes here, before this instruction.
    if (stops.stopping_) {
        if (!stops.resume_at_) stops.resume_at_ = at;
        return;
    }
    if (stops.pending_) stops.after(at);
}

void AfterPortStops::after(std::uint32_t address) {
    // Right after the port instruction: it is just before, its port still
    // in DX.
    try {
        if (cpu_.byte_at(address - 1) != pending_->opcode || cpu_.reg(UC_X86_REG_DX) != pending_->port) {
            missed();
            if (change_due_ && fault_.empty()) {
                stopping_ = true;
                resume_at_ = address;
                uc_emu_stop(cpu_.engine());
            }
            return;
        }
    } catch (const HarnessFault& failure) {
        fault_ = failure.what();
        uc_emu_stop(cpu_.engine());
        return;
    }
    const bool stop = pending_->stop;
    pending_.reset();
    if (confirmed_.insert(address).second) {
        quiet_ = 0;
    } else if (!trimmed_ && ++quiet_ == TRIM_AFTER) {
        change_due_ = true;
    }
    if (!stop && !change_due_) return;
    if (stop) stopped_at_ = address;
    stopping_ = true;
    resume_at_ = address;
    uc_emu_stop(cpu_.engine());
}

std::optional<std::uint32_t> AfterPortStops::take_stop() {
    const auto stopped = stopped_at_;
    stopped_at_.reset();
    return stopped;
}

std::optional<std::uint32_t> AfterPortStops::take_resume() {
    if (!stopping_) return std::nullopt;
    stopping_ = false;
    // Stopped before any hook ran: at the end of a block, where CS:IP holds.
    const std::uint32_t at = resume_at_ ? *resume_at_ : cpu_.here();
    resume_at_.reset();
    if (change_due_) {
        change_due_ = false;
        set_hooks(trimmed_);
        // Unicorn frees deleted hooks, which each hooked instruction still
        // looks at, only as an emulation ends: this one ends before its first
        // instruction.
        uc_emu_start(cpu_.engine(), at, at, 0, 0);
    }
    return at;
}

}  // namespace talverin::testing

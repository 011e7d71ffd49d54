#pragma once
// A file talverin-sim (or talverin-device) was asked to write. It is opened
// before the run, so a path that cannot be written ends the program at once
// instead of after a whole transfer, and written whole when the run is over.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talverin {

class SimOutputFile {
public:
    // An empty path: the file was not asked for, and every call does nothing.
    // `program` begins every line said on stderr.
    explicit SimOutputFile(std::string path, std::string program = "talverin-sim")
        : path_(std::move(path)), program_(std::move(program)) {}
    ~SimOutputFile();
    SimOutputFile(const SimOutputFile&) = delete;
    SimOutputFile& operator=(const SimOutputFile&) = delete;

    // For a file that holds nothing unless the run made something for it
    // (the card image): it is not emptied before the run, and a write of
    // nothing leaves no empty file behind. A file this run created is
    // removed again, one that was there keeps what it held.
    void leave_as_found_when_nothing_comes() { leave_as_found_ = true; }

    // Named on the command line: what goes into it is worth making.
    bool asked_for() const { return !path_.empty(); }

    // Replaces what the file holds; false after naming the path and the
    // reason on stderr. A regular file is written as a new file beside it
    // (FileBeside) and renamed over it once whole, so a failed write leaves
    // no part of it: the name keeps what it held before (a file this run
    // created is removed). Where no such name can be had (a directory this
    // user may not write in), or the file has other names, it is written
    // in place and emptied again when the write fails.
    bool write(std::string_view bytes);
    bool write(std::span<const std::uint8_t> bytes);

    friend bool reserve_sim_outputs(std::span<SimOutputFile* const> files);
    friend bool empty_sim_outputs(std::span<SimOutputFile* const> files);
    friend void discard_sim_outputs(std::span<SimOutputFile* const> files);

private:
    // Opens without touching an existing file's content; false after naming
    // the path and the reason on stderr.
    bool open();
    bool empty_out();
    // Closes it, and removes it when this run created it.
    void discard();
    // Closes it, and removes it when this run created it and it is still
    // this run's empty file: the same path named for another output may
    // have been written meanwhile.
    void withdraw();
    bool fail(const char* what);
    enum class Outcome : std::uint8_t { WRITTEN, FAILED, NOT_BESIDE };
    Outcome write_beside(std::string_view bytes);
    bool write_in_place(std::string_view bytes);

    std::string path_;
    std::string program_;
    int fd_ = -1;
    bool created_ = false;
    bool leave_as_found_ = false;
};

// Opens every file asked for, then empties them, so that nothing of an
// earlier run is taken for this one's. When any cannot be opened, each such
// path is named, the files this call created are removed and those that
// existed are left as they were: a run that could not start leaves nothing
// behind. False then. The same as reserve_sim_outputs, then
// empty_sim_outputs.
bool open_sim_outputs(std::span<SimOutputFile* const> files);

// The first half of open_sim_outputs: every file opened, none emptied; when
// any cannot be opened, all are discarded and the result is false.
bool reserve_sim_outputs(std::span<SimOutputFile* const> files);
// The second half; when any cannot be emptied, all are discarded.
bool empty_sim_outputs(std::span<SimOutputFile* const> files);
// For a run that could not start after all: closes every file and removes
// those this run created.
void discard_sim_outputs(std::span<SimOutputFile* const> files);

}  // namespace talverin

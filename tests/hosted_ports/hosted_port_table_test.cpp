// The hosted port table and port bus, over a fake that stands in for
// opening devices: which slots are asked for, with which paths, and where
// each register address goes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hosted_ports/scoped_env.h"
#include "support/case_name.h"
#include "platform/hosted/hosted_port_bus.h"
#include "platform/hosted/hosted_port_table.h"

namespace talverin::testing {
namespace {

// One entry in the shared register log. The defaulted comparison lets a test compare whole logs at
// once, so the order of accesses counts as well as their content.
struct Access {
    std::string port;
    std::uint16_t offset;
    // Written bytes are 0 to 255 once widened to int, so -1 can't be mistaken for one.
    int value;  // -1: a read
    friend bool operator==(const Access&, const Access&) = default;
};

class FakeRegisters final : public HostedRegisters {
public:
    FakeRegisters(std::string name, std::vector<Access>& log) : name_(std::move(name)), log_(log) {}
    std::uint8_t read(std::uint16_t offset) override {
        log_.push_back({name_, offset, -1});
        return static_cast<std::uint8_t>(0x10 + offset);
    }
    // Writing GONE finds the device gone.
    void write(std::uint16_t offset, std::uint8_t value) override {
        log_.push_back({name_, offset, value});
        if (value == GONE) tell_gone();
    }
    static constexpr std::uint8_t GONE = 0xDE;

private:
    std::string name_;
    std::vector<Access>& log_;
};

// Opens every path but those given a failure.
class FakeOpener final : public PortOpener {
public:
    // Serial and parallel requests share one path through the fake, so only the name in the record
    // tells them apart.
    OpenedPort open_serial(const std::string& path, const std::string& name) override { return open(path, name); }
    OpenedPort open_parallel(const std::string& path, const std::string& name) override { return open(path, name); }

    struct Failure {
        NodeFailure failure;
        std::string reason;
        std::string hint;
    };
    // Keyed by device path, not by slot; a test fills it before the lookup that is to fail.
    std::map<std::string, Failure> failures;
    std::vector<std::string> opened;  // "<name> <path>"
    std::vector<Access> accesses;

private:
    OpenedPort open(const std::string& path, const std::string& name) {
        // Recorded before the failure is looked up, so a refused attempt counts as an opening too.
        opened.push_back(name + " " + path);
        const auto failure = failures.find(path);
        if (failure != failures.end()) {
            return OpenedPort{nullptr, failure->second.failure, failure->second.reason, failure->second.hint};
        }
        // All devices write to one log, which therefore also shows the order of accesses across
        // devices.
        return OpenedPort{std::make_unique<FakeRegisters>(name, accesses), NodeFailure::NONE, {}, {}};
    }
};

// The position here is the index that base() takes: 0 to 3 are the COM slots, 4 to 7 the LPT
// slots.
const char* const SLOT_NAMES[] = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "LPT4"};

class PortTableTest : public ::testing::Test {
protected:
    // Turns off all eight slots, so a test meets only the ports it sets and not those of the
    // machine it runs on. Doing this after table_ is built is early enough, because a setting is
    // read at the slot's first lookup.
    PortTableTest() {
        for (const char* name : SLOT_NAMES) env_.set(std::string("TALVERIN_") + name, "none");
    }
    // An empty optional unsets the variable, which selects the slot's default device; the text
    // "none" is what turns a slot off.
    void set_slot(const std::string& name, const std::optional<std::string>& value) {
        env_.set("TALVERIN_" + name, value);
    }
    // Maps the flat index to the table's two numberings, both from 0: index 5 is lpt_port_base(1),
    // that is LPT2.
    std::uint16_t base(unsigned index) {
        return index < 4 ? table_.com_port_base(index) : table_.lpt_port_base(index - 4);
    }
    void look_up_all() {
        for (unsigned index = 0; index < 8; ++index) base(index);
    }

    // The order of these members matters: the table is built from the opener, the stream and a
    // callback that counts in pauses_, and the bus from the table. Members are destroyed in
    // reverse, so the table goes before what it uses.
    ScopedEnv env_;
    FakeOpener opener_;
    std::ostringstream notes_;
    unsigned pauses_ = 0;
    HostedPortTable table_{opener_, notes_, [this] { ++pauses_; }};
    HostedPortBus bus_{table_};
};

// The expected opening is written as in FakeOpener::opened, and a base of 0 means the slot has no
// port.
struct SettingCase {
    const char* slot;
    std::optional<std::string> setting;  // none: unset
    std::string opened;                  // empty: nothing opened
    std::uint16_t base;
};

// TALVERIN_COM4 set to /dev/ttyUSB0: COM4IsDevTtyUSB0.
std::string name_of(const SettingCase& c) {
    // Test names within a suite must differ, and COM1 and LPT4 each occur twice in the table; the
    // Unset ending keeps their two cases apart.
    if (!c.setting) return std::string(c.slot) + "Unset";
    if (c.setting->empty()) return std::string(c.slot) + "Empty";
    return std::string(c.slot) + "Is" + joined_words(*c.setting);
}

// GoogleTest finds this by argument type and uses it to show the parameter of a failing case.
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << "TALVERIN_" << c.slot << (c.setting ? "=" + *c.setting : " unset");
}

class SlotSettings : public PortTableTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SlotSettings, EnvironmentChoosesTheDevice) {
    const SettingCase& c = GetParam();
    set_slot(c.slot, c.setting);
    look_up_all();
    // An empty string must become an empty list; a list holding one empty string would never
    // match.
    EXPECT_EQ(opener_.opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
    // The search has no other end, so a case's slot must be one of SLOT_NAMES.
    unsigned index = 0;
    while (std::string(SLOT_NAMES[index]) != c.slot) ++index;
    EXPECT_EQ(base(index), c.base);
}

// Unset and empty both choose the default node, numbered one below the slot (COM3 gives ttyS2),
// and "none" works in capitals too. The base belongs to the slot, not to the device: COM4 keeps
// 0x2E8 on a USB tty.
INSTANTIATE_TEST_SUITE_P(
    Settings, SlotSettings,
    ::testing::Values(SettingCase{"COM1", std::nullopt, "COM1 /dev/ttyS0", 0x3F8},
                      SettingCase{"COM2", std::nullopt, "COM2 /dev/ttyS1", 0x2F8},
                      SettingCase{"COM3", "", "COM3 /dev/ttyS2", 0x3E8},
                      SettingCase{"COM4", "/dev/ttyUSB0", "COM4 /dev/ttyUSB0", 0x2E8},
                      SettingCase{"LPT1", std::nullopt, "LPT1 /dev/parport0", 0x378},
                      SettingCase{"LPT2", "/dev/parport7", "LPT2 /dev/parport7", 0x278},
                      SettingCase{"LPT3", std::nullopt, "LPT3 /dev/parport2", 0x3BC},
                      SettingCase{"LPT4", std::nullopt, "LPT4 /dev/parport3", 0x2BC},
                      SettingCase{"COM1", "none", "", 0},
                      SettingCase{"LPT4", "NONE", "", 0}),
    [](const ::testing::TestParamInfo<SettingCase>& param) { return name_of(param.param); });

TEST_F(PortTableTest, EachSlotIsOpenedOnceAndGivesTheSameAnswerAllRun) {
    set_slot("COM2", "/dev/a");
    set_slot("LPT1", "/dev/b");
    // A refused slot is remembered as well: three passes give one attempt and one note.
    opener_.failures["/dev/b"] = {NodeFailure::REFUSED, "busy", ""};
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(table_.com_port_base(1), 0x2F8);
        EXPECT_EQ(table_.lpt_port_base(0), 0);
        set_slot("COM2", "none");  // read at the first lookup only
    }
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{"COM2 /dev/a", "LPT1 /dev/b"}));
    EXPECT_EQ(notes_.str(), "talverin: LPT1 /dev/b: busy\n");
}

TEST_F(PortTableTest, OnlyTheSlotsLookedUpAreOpened) {
    set_slot("COM1", "/dev/a");
    set_slot("COM3", "/dev/c");
    EXPECT_EQ(table_.com_port_base(2), 0x3E8);
    // Index 4 is past the last COM slot: it gives 0 and opens nothing.
    EXPECT_EQ(table_.com_port_base(4), 0);
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"COM3 /dev/c"});
}

struct NoteCase {
    std::optional<std::string> setting;
    NodeFailure failure;
    bool named;
};

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// new one; the return after it covers values outside the enumeration.
const char* failure_name(NodeFailure failure) {
    switch (failure) {
    case NodeFailure::NONE:
        return "None";
    case NodeFailure::MISSING:
        return "Missing";
    case NodeFailure::NO_HARDWARE:
        return "NoHardware";
    case NodeFailure::REFUSED:
        return "Refused";
    }
    return "";
}

// The slot's own default node, or one the user named; and how it failed.
std::string name_of(const NoteCase& c) {
    return std::string(c.setting ? "NamedNode" : "DefaultNode") + failure_name(c.failure);
}

void PrintTo(const NoteCase& c, std::ostream* os) {
    *os << c.setting.value_or("/dev/ttyS1") << ": " << failure_name(c.failure);
}

class FailureNotes : public PortTableTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(FailureNotes, ANodeThatCannotBeUsedIsNamedOnce) {
    const NoteCase& c = GetParam();
    set_slot("COM2", c.setting);
    // With the variable unset, this must equal the table's own default for COM2. Otherwise the
    // failure is filed under a path nobody opens, the fake opens the port, and the base is not 0.
    const std::string path = c.setting.value_or("/dev/ttyS1");
    opener_.failures[path] = {c.failure, "the reason", ""};
    EXPECT_EQ(table_.com_port_base(1), 0);
    // The second lookup shows that the note is not repeated.
    EXPECT_EQ(table_.com_port_base(1), 0);
    EXPECT_EQ(notes_.str(), c.named ? "talverin: COM2 " + path + ": the reason\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureNotes,
    ::testing::Values(NoteCase{std::nullopt, NodeFailure::REFUSED, true},
                      // No port of that number on this machine: the usual case.
                      NoteCase{std::nullopt, NodeFailure::MISSING, false},
                      NoteCase{std::nullopt, NodeFailure::NO_HARDWARE, false},
                      // What the user named is always accounted for.
                      NoteCase{"/dev/ttyUSB0", NodeFailure::MISSING, true},
                      NoteCase{"/dev/ttyUSB0", NodeFailure::NO_HARDWARE, true},
                      NoteCase{"/dev/ttyUSB0", NodeFailure::REFUSED, true}),
    [](const ::testing::TestParamInfo<NoteCase>& param) { return name_of(param.param); });

TEST_F(PortTableTest, BusRoutesEachRegisterOfAPresentSlotToItsDevice) {
    set_slot("COM2", "/dev/a");
    set_slot("LPT3", "/dev/b");
    look_up_all();
    std::vector<Access> expected;
    for (const auto& [name, port_base] : {std::pair<std::string, std::uint16_t>{"COM2", 0x2F8}, {"LPT3", 0x3BC}}) {
        // Both kinds of port answer at eight addresses, so LPT3 covers 0x3BC to 0x3C3.
        for (std::uint16_t offset = 0; offset < 8; ++offset) {
            const auto address = static_cast<std::uint16_t>(port_base + offset);
            EXPECT_EQ(bus_.port_in(address), 0x10 + offset) << address;
            bus_.port_out(address, static_cast<std::uint8_t>(offset));
            expected.push_back({name, offset, -1});
            expected.push_back({name, offset, offset});
        }
    }
    EXPECT_EQ(opener_.accesses, expected);
}

TEST_F(PortTableTest, BusFloatsEveryOtherAddress) {
    set_slot("COM2", "/dev/a");
    set_slot("LPT3", "/dev/b");
    set_slot("COM1", "/dev/refused");
    opener_.failures["/dev/refused"] = {NodeFailure::REFUSED, "busy", ""};
    // LPT1's slot is present but not yet looked up: not on the bus.
    set_slot("LPT1", "/dev/later");
    // Index 4 is LPT1, the slot left without a lookup.
    for (unsigned index = 0; index < 8; ++index) {
        if (index != 4) base(index);
    }
    // The first four lie just outside the two present ports: COM2 ends at 0x2FF and LPT3 at 0x3C3.
    // Then come both ends of the refused COM1, the base of LPT1, and the two ends of the address
    // space.
    for (const int address : {0x2F7, 0x300, 0x3BB, 0x3C4, 0x3F8, 0x3FF, 0x378, 0x000, 0xFFFF}) {
        EXPECT_EQ(bus_.port_in(static_cast<std::uint16_t>(address)), 0xFF) << address;
        bus_.port_out(static_cast<std::uint16_t>(address), 0x00);
    }
    EXPECT_EQ(opener_.accesses, std::vector<Access>{});
    // LPT1's device is absent here, so bus traffic alone doesn't open a slot.
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{"COM1 /dev/refused", "COM2 /dev/a", "LPT3 /dev/b"}));
}

// The bus counts the writes that reach a device, for the progress; the
// table tells it of a port whose device is gone.
TEST_F(PortTableTest, WritesToPresentPortsAreCountedAndALostPortIsToldOf) {
    std::vector<std::string> gone;
    table_.when_a_port_is_gone([&gone] { gone.push_back("told"); });
    set_slot("COM2", "/dev/a");
    set_slot("LPT3", "/dev/b");
    look_up_all();
    bus_.port_out(0x2F8, 0x41);
    bus_.port_out(0x3BE, 0xCD);
    bus_.port_out(0x378, 0x42);  // LPT1: none
    bus_.port_in(0x2FD);
    EXPECT_EQ(bus_.writes(), 2u);
    EXPECT_EQ(gone, std::vector<std::string>{});
    bus_.port_out(0x3BC, FakeRegisters::GONE);
    EXPECT_EQ(bus_.writes(), 3u);
    EXPECT_EQ(gone, std::vector<std::string>{"told"});
}

TEST_F(PortTableTest, IdlePassesOverTheTablePause) {
    // Five passes make 40 lookups but only five pauses, one for each pass over the eight slots.
    for (int pass = 0; pass < 5; ++pass) look_up_all();
    EXPECT_EQ(pauses_, 5u);
}

// Several slots failing for one cause get its cure once; a failure not
// worth naming gets no hint either.
TEST_F(PortTableTest, EachHintIsGivenOnceWithTheFirstNoteItFollows) {
    set_slot("COM1", "/dev/a");
    set_slot("COM2", "/dev/b");
    set_slot("LPT1", "/dev/c");
    opener_.failures["/dev/a"] = {NodeFailure::REFUSED, "Permission denied", "join the group"};
    opener_.failures["/dev/b"] = {NodeFailure::REFUSED, "Permission denied", "join the group"};
    opener_.failures["/dev/c"] = {NodeFailure::REFUSED, "cannot be claimed", "free the port"};
    opener_.failures["/dev/ttyS2"] = {NodeFailure::MISSING, "No such file or directory", "never shown"};
    // Unset, so that COM3 tries /dev/ttyS2 and meets the silent failure filed above.
    set_slot("COM3", std::nullopt);
    // Four of the eight slots are tried, so the hint about no port being present can't mix into
    // the notes.
    for (unsigned index : {0u, 1u, 2u, 4u}) base(index);
    EXPECT_EQ(notes_.str(),
              "talverin: COM1 /dev/a: Permission denied\n"
              "talverin: hint: join the group\n"
              "talverin: COM2 /dev/b: Permission denied\n"
              "talverin: LPT1 /dev/c: cannot be claimed\n"
              "talverin: hint: free the port\n");
}

TEST_F(PortTableTest, NoPortPresentIsHintedOnceEveryPortHasBeenTried) {
    // Leaves out LPT4. Slots set to "none" count as tried, so the next full pass completes the set
    // and brings the hint, and the pass after that adds nothing.
    for (unsigned index = 0; index < 7; ++index) base(index);
    EXPECT_EQ(notes_.str(), "");
    look_up_all();
    look_up_all();
    EXPECT_EQ(notes_.str(),
              "talverin: hint: no serial or parallel port is present; name the card writer's with "
              "TALVERIN_COM1..TALVERIN_COM4 or TALVERIN_LPT1..TALVERIN_LPT4, e.g. TALVERIN_COM1=/dev/ttyUSB0\n");
}

TEST_F(PortTableTest, NoHintWhileOnePortIsPresent) {
    // LPT4 comes last in the pass, so the seven slots without a port before it must not bring the
    // hint early.
    set_slot("LPT4", "/dev/lp");
    look_up_all();
    EXPECT_EQ(notes_.str(), "");
}

}  // namespace
}  // namespace talverin::testing

#include "rsp_session.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_target.h"
#include "rsp_packet.h"

namespace sim::gdb {
namespace {

using test::FakeTarget;
using namespace std::string_literals;

class SessionTest : public testing::Test {
 protected:
  std::string ask(std::string_view packet) {
    const Outcome outcome = session.handle(packet);
    EXPECT_EQ(outcome.action, Outcome::Action::Reply) << packet;
    return outcome.reply;
  }

  // A qXfer document read in chunks 100 bytes apart, 0x64 = 100 bytes long: they tile it.
  std::string readInChunks(std::string_view request) {
    std::string document;
    for (std::size_t offset = 0;; offset += 100) {
      char range[32];
      std::snprintf(range, sizeof range, "%zx,64", offset);
      const std::string reply = ask(std::string(request) + range);
      if (reply.empty()) {
        ADD_FAILURE() << "empty reply at offset " << offset;
        return document;
      }
      document += reply.substr(1);
      if (reply[0] == 'l') return document;
      if (reply[0] != 'm') {
        ADD_FAILURE() << "reply " << reply;
        return document;
      }
    }
  }
  // A monitor command as gdb sends it; the text it answers.
  std::string monitor(std::string_view command, RunControl* control = nullptr) {
    const Outcome outcome = session.handle("qRcmd," + toHex(command));
    if (control != nullptr) *control = outcome.control;
    if (outcome.reply == "OK") return {};
    const auto text = fromHex(outcome.reply);
    return text ? std::string(text->begin(), text->end()) : "(not hex: " + outcome.reply + ")";
  }

  FakeTarget target;
  Session session{target};
};

TEST_F(SessionTest, OffersThePacketSizeAndTheTargetDescription) {
  const std::string reply = ask("qSupported:multiprocess+;swbreak+;xmlRegisters=i386");
  EXPECT_NE(reply.find("PacketSize=4000"), std::string::npos) << reply;
  EXPECT_NE(reply.find("qXfer:features:read+"), std::string::npos) << reply;
  EXPECT_NE(reply.find("qXfer:memory-map:read+"), std::string::npos) << reply;
}

// Reverse execution is offered, and its packets taken, only by a target that keeps its past.
TEST_F(SessionTest, ReverseStepAndContinueOnlyForATargetThatKeepsItsPast) {
  for (const bool keepsPast : {false, true}) {
    SCOPED_TRACE(keepsPast);
    target.keepsPast = keepsPast;
    const std::string reply = ask("qSupported:multiprocess+");
    EXPECT_EQ(reply.find(";ReverseStep+;ReverseContinue+") != std::string::npos, keepsPast) << reply;
    for (const auto& [packet, how] : {std::pair{"bs", Resume::ReverseStep}, std::pair{"bc", Resume::ReverseContinue}}) {
      const Outcome outcome = session.handle(packet);
      EXPECT_EQ(outcome.action, keepsPast ? Outcome::Action::Resume : Outcome::Action::Reply) << packet;
      if (keepsPast) EXPECT_EQ(outcome.how, how) << packet;
      else EXPECT_EQ(outcome.reply, "") << packet;
    }
  }
  EXPECT_EQ(ask("bx"), "");
}

TEST_F(SessionTest, AStopAtTheOldestPointKeptSaysTheReplayLogBegins) {
  StopEvent begins;
  begins.historyBegins = true;
  EXPECT_EQ(Session::stopReply(begins), "T05replaylog:begin;thread:1;");
  StopEvent watch{kSigTrap, WatchHit{WatchKind::Write, 0x20000104}, {}};
  EXPECT_EQ(Session::stopReply(watch), "T05watch:20000104;thread:1;");
}

TEST_F(SessionTest, TargetDescriptionReadInChunksIsTheWholeDocument) {
  EXPECT_EQ(readInChunks("qXfer:features:read:target.xml:"), targetXml());
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "E00");
}

TEST_F(SessionTest, MemoryMapReadInChunksGivesFlashItsEraseBlock) {
  const std::string map = readInChunks("qXfer:memory-map:read::");
  EXPECT_EQ(map, memoryMapXml(target.memoryMap()));
  EXPECT_NE(map.find("<memory-map>\n<memory type=\"flash\" start=\"0x1000\" length=\"0x10\">\n"
                     "<property name=\"blocksize\">0x8</property>\n</memory>\n"
                     "<memory type=\"ram\" start=\"0x2000\" length=\"0x100\"/>\n</memory-map>\n"),
            std::string::npos)
      << map;
  EXPECT_EQ(ask("qXfer:memory-map:read:other:0,10"), "E00");
  EXPECT_EQ(ask("qXfer:memory-map:read::fff,10"), "E01");  // beyond its end
}

// Flash as gdb's load writes it: erased in whole blocks, then programmed, which clears bits
// and never sets them.
struct FlashCase {
  const char* name;
  std::string packet;
  const char* reply;
  std::vector<std::uint8_t> flashAfter;  // the fake's 16 bytes from 0x1000
};

class SessionFlash : public SessionTest, public testing::WithParamInterface<FlashCase> {};

TEST_P(SessionFlash, ErasesBlocksAndProgramsBits) {
  target.ram = {0x0F, 0xF0, 0x55, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ask(GetParam().packet), GetParam().reply);
  EXPECT_EQ(target.ram, GetParam().flashAfter);
}

const std::vector<std::uint8_t> kFlashBefore = {0x0F, 0xF0, 0x55, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
std::vector<std::uint8_t> flashWith(std::size_t at, std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t> flash = kFlashBefore;
  std::copy(bytes.begin(), bytes.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
  return flash;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFlash,
    testing::Values(
        FlashCase{"EraseOneBlock", "vFlashErase:1000,8", "OK", flashWith(0, std::vector<std::uint8_t>(8, 0xFF))},
        FlashCase{"EraseBoth", "vFlashErase:1000,10", "OK", std::vector<std::uint8_t>(16, 0xFF)},
        FlashCase{"EraseOffTheBlocks", "vFlashErase:1004,8", "E01", kFlashBefore},
        FlashCase{"ErasePartOfABlock", "vFlashErase:1008,4", "E01", kFlashBefore},
        FlashCase{"EraseRam", "vFlashErase:2000,8", "E0e", kFlashBefore},
        FlashCase{"EraseBeyondTheEnd", "vFlashErase:1008,10", "E0e", kFlashBefore},
        FlashCase{"EraseWithoutLength", "vFlashErase:1000", "E01", kFlashBefore},
        FlashCase{"ProgramClearsBits", "vFlashWrite:1000:\xff\x0f\x0f", "OK", flashWith(0, {0x0F, 0x00, 0x05})},
        FlashCase{"ProgramEscapedBytes", "vFlashWrite:1004:}\x5d\x00"s, "OK", flashWith(4, {0x01, 0x00})},
        FlashCase{"ProgramBeyondTheEnd", "vFlashWrite:100f:\x00\x00"s, "E0e", kFlashBefore},
        FlashCase{"ProgramRam", "vFlashWrite:2000:\x00"s, "E0e", kFlashBefore},
        FlashCase{"ProgramWithoutAddress", "vFlashWrite:zz:a", "E01", kFlashBefore},
        FlashCase{"Done", "vFlashDone", "OK", kFlashBefore}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, TargetDescriptionNamesTheFeaturesAndEveryRegister) {
  const std::string& xml = targetXml();
  for (const char* feature : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.m-system", "org.gnu.gdb.arm.vfp"})
    EXPECT_NE(xml.find(feature), std::string::npos) << feature;
  for (const char* name : {"r0", "r12", "sp", "lr", "pc", "xpsr", "msp", "psp", "primask", "basepri",
                           "faultmask", "control", "d0", "d15", "fpscr"}) {
    EXPECT_TRUE(std::regex_search(xml, std::regex("<reg name=\"" + std::string(name) + "\" ")))
        << name;
  }
  EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"xpsr\" bitsize=\"32\" regnum=\"25\"")));
  EXPECT_TRUE(std::regex_search(xml, std::regex("name=\"d7\" bitsize=\"64\"")));
}

TEST_F(SessionTest, AllRegistersTravelInNumberOrder) {
  target.registerFile[RegisterId::R0] = 0x11223344;
  target.registerFile[RegisterId::Pc] = 0x000002A0;
  target.registerFile[RegisterId::D15] = 0x400921FB54442D18ull;
  const std::string g = ask("g");
  // 17 core words, 6 system words, 16 doubles, FPSCR.
  ASSERT_EQ(g.size(), (17 * 4 + 6 * 4 + 16 * 8 + 4) * 2u);
  EXPECT_EQ(g.substr(0, 8), "44332211");
  EXPECT_EQ(g.substr(15 * 8, 8), "a0020000");
  EXPECT_EQ(g.substr((17 + 6) * 8 + 15 * 16, 16), "182d4454fb210940");

  std::string changed = g;
  changed.replace(0, 8, "efbeadde");
  EXPECT_EQ(ask("G" + changed), "OK");
  EXPECT_EQ(target.registerFile[RegisterId::R0], 0xDEADBEEFu);
  EXPECT_EQ(ask("G" + changed.substr(0, 9)), "E01");
}

TEST_F(SessionTest, OneRegisterByItsNumber) {
  target.registerFile[RegisterId::Xpsr] = 0x01000000;
  EXPECT_EQ(ask("p19"), "00000001");
  EXPECT_EQ(ask("P1c=01000000"), "OK");  // 28: primask
  EXPECT_EQ(target.registerFile[RegisterId::Primask], 1u);
  EXPECT_EQ(ask("P20=0000000000000840"), "OK");  // 32: d0
  EXPECT_EQ(target.registerFile[RegisterId::D0], 0x4008000000000000ull);
}

struct BadRequest {
  const char* packet;
  const char* reply;
};

class SessionRefuses : public SessionTest, public testing::WithParamInterface<BadRequest> {};

TEST_P(SessionRefuses, MalformedOrImpossibleRequests) {
  EXPECT_EQ(ask(GetParam().packet), GetParam().reply) << GetParam().packet;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionRefuses,
    testing::Values(BadRequest{"p10", "E01"},            // 16: a gap in the numbering
                    BadRequest{"pzz", "E01"},
                    BadRequest{"P0=1234", "E01"},        // too short for a word
                    BadRequest{"P0", "E01"},
                    BadRequest{"m1000", "E01"},
                    BadRequest{"m1000,zz", "E01"},
                    BadRequest{"m100000000,4", "E01"},   // beyond 32 bits
                    BadRequest{"m2000,4", "E0e"},        // nothing there
                    BadRequest{"M1000,2:00", "E01"},     // length and data disagree
                    BadRequest{"M1000,1:0g", "E01"},
                    BadRequest{"M2000,1:00", "E0e"},
                    BadRequest{"X1000,1:}", "E01"},      // dangling escape
                    BadRequest{"Z9,1000,2", ""},         // unknown kind: unsupported
                    BadRequest{"Z0", "E01"},
                    BadRequest{"vCont;x", "E01"},
                    BadRequest{"G", "E01"},              // no registers at all
                    BadRequest{"qRcmd,7", "E01"},
                    BadRequest{"Tf", "E01"},             // no such thread
                    BadRequest{"qNoSuchThing", ""},
                    BadRequest{"", ""}));

TEST_F(SessionTest, MemoryReadsStopAtTheFirstHole) {
  target.ram = {0xDE, 0xC0, 0xAD, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ask("m1000,4"), "dec0adde");
  EXPECT_EQ(ask("m100e,8"), "0b0c");
  EXPECT_EQ(ask("m1000,0"), "");
}

TEST_F(SessionTest, MemoryWritesInHexAndBinary) {
  EXPECT_EQ(ask("M1002,2:beef"), "OK");
  // Binary data with '}' escapes: 0x23 ('#') and 0x7d ('}') themselves.
  EXPECT_EQ(ask(std::string("X1004,3:}\x03}]A")), "OK");
  EXPECT_EQ(ask("X1000,0:"), "OK");
  EXPECT_EQ(ask("m1002,5"), "beef237d41");
}

TEST_F(SessionTest, BreakpointsAndWatchpointsReachTheTarget) {
  EXPECT_EQ(ask("Z0,2a4,2"), "OK");
  EXPECT_EQ(ask("Z1,2a6,4"), "OK");
  EXPECT_EQ(ask("Z0,2a4,2"), "E0e");  // the target refused a duplicate
  EXPECT_EQ(ask("Z2,20000104,4"), "OK");
  EXPECT_EQ(ask("Z3,20000108,4"), "OK");
  EXPECT_EQ(ask("Z4,2000010c,2"), "OK");
  EXPECT_EQ(target.breakpoints, (std::set<std::uint32_t>{0x2A4, 0x2A6}));
  EXPECT_EQ(target.hardwareBreakpoints, std::set<std::uint32_t>{0x2A6});  // Z1 alone asks for a comparator
  EXPECT_EQ(target.watchpoints.size(), 3u);
  EXPECT_TRUE(target.watchpoints.count({WatchKind::Read, 0x20000108, 4}));
  EXPECT_EQ(ask("z0,2a4,2"), "OK");
  EXPECT_EQ(ask("z4,2000010c,2"), "OK");
  EXPECT_EQ(target.breakpoints, std::set<std::uint32_t>{0x2A6});
  EXPECT_EQ(target.watchpoints.size(), 2u);
}

struct ResumeCase {
  const char* packet;
  Resume how;
};

class SessionResumes : public SessionTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(SessionResumes, ContinueAndStepInEveryForm) {
  const Outcome outcome = session.handle(GetParam().packet);
  EXPECT_EQ(outcome.action, Outcome::Action::Resume) << GetParam().packet;
  EXPECT_EQ(outcome.how, GetParam().how) << GetParam().packet;
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionResumes,
                         testing::Values(ResumeCase{"c", Resume::Continue}, ResumeCase{"s", Resume::Step},
                                         ResumeCase{"C05", Resume::Continue}, ResumeCase{"S0b", Resume::Step},
                                         ResumeCase{"vCont;c", Resume::Continue},
                                         ResumeCase{"vCont;s:1;c", Resume::Step},
                                         ResumeCase{"vCont;s:2;c", Resume::Continue},  // not our thread
                                         ResumeCase{"vCont;S05:1", Resume::Step},
                                         ResumeCase{"vCont;c:-1", Resume::Continue}));

TEST_F(SessionTest, ContinueAtAnAddressMovesThePcFirst) {
  EXPECT_EQ(session.handle("c2b0").action, Outcome::Action::Resume);
  EXPECT_EQ(target.registerFile[RegisterId::Pc], 0x2B0u);
}

TEST_F(SessionTest, StopRepliesCarryTheSignalAndTheDataAddress) {
  EXPECT_EQ(Session::stopReply({kSigTrap, std::nullopt, {}}), "T05thread:1;");
  EXPECT_EQ(Session::stopReply({kSigSegv, std::nullopt, "bus fault"}), "T0bthread:1;");
  EXPECT_EQ(Session::stopReply({kSigTrap, StopEvent::Watch{WatchKind::Write, 0x20000104}, {}}),
            "T05watch:20000104;thread:1;");
  EXPECT_EQ(Session::stopReply({kSigTrap, StopEvent::Watch{WatchKind::Read, 0x8}, {}}), "T05rwatch:8;thread:1;");
  EXPECT_EQ(Session::stopReply({kSigTrap, StopEvent::Watch{WatchKind::Access, 0x8}, {}}),
            "T05awatch:8;thread:1;");
  EXPECT_EQ(Session::stopReply({kSigTrap, std::nullopt, "exit", 7}), "W07");
  session.noteStop({kSigSegv, std::nullopt, "bus fault"});
  EXPECT_EQ(ask("?"), "T0bthread:1;");
}

TEST_F(SessionTest, OneThreadThatIsAttached) {
  EXPECT_EQ(ask("qAttached"), "1");
  EXPECT_EQ(ask("qC"), "QC1");
  EXPECT_EQ(ask("qfThreadInfo"), "m1");
  EXPECT_EQ(ask("qsThreadInfo"), "l");
  EXPECT_EQ(ask("Hg0"), "OK");
  EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
}

TEST_F(SessionTest, MonitorCommandsGoToTheTargetAndAnswerInHex) {
  EXPECT_EQ(ask("qRcmd," + toHex(std::string_view("time"))), toHex(std::string_view("0.5 s\n")));
  EXPECT_EQ(target.monitorCommands, std::vector<std::string>{"time"});
  const auto unknown = fromHex(ask("qRcmd," + toHex(std::string_view("frob"))));
  ASSERT_TRUE(unknown);
  EXPECT_NE(std::string(unknown->begin(), unknown->end()).find("unknown monitor command 'frob'"),
            std::string::npos);
}

TEST_F(SessionTest, MonitorCauseTellsWhyTheTargetStopped) {
  const auto cause = [&] {
    const auto bytes = fromHex(ask("qRcmd," + toHex(std::string_view("cause"))));
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(not hex)");
  };
  EXPECT_NE(cause().find("stopped by the debugger"), std::string::npos);
  session.noteStop({kSigSegv, std::nullopt, "processor parked in FaultISR (bus fault)"});
  EXPECT_EQ(cause(), "processor parked in FaultISR (bus fault)\n");
}

TEST_F(SessionTest, DetachKillAndNoAckMode) {
  EXPECT_EQ(session.handle("D").action, Outcome::Action::Detach);
  EXPECT_EQ(session.handle("D;1").action, Outcome::Action::Detach);
  EXPECT_EQ(session.handle("k").action, Outcome::Action::Kill);
  EXPECT_FALSE(session.noAckMode());
  EXPECT_EQ(ask("QStartNoAckMode"), "OK");
  EXPECT_TRUE(session.noAckMode());
}

// OpenOCD's vocabulary, answered in its formats, against the fake's 16 bytes at 0x1000.
struct ProbeCase {
  const char* command;
  bool running;  // the target runs with no debugger waiting on it
  std::string text;
  RunControl control = RunControl::Keep;
};

constexpr const char* kHaltedHere =
    "[fake.cpu] halted due to debug-request, current mode: Thread \nxPSR: 0x01000000 pc: 0x000002a0 msp: 0x20000100\n";
constexpr const char* kHaltedAtReset =
    "[fake.cpu] halted due to debug-request, current mode: Thread \nxPSR: 0x01000000 pc: 0x00001008 msp: 0x20000100\n"
    "fake reset\n";

class SessionProbe : public SessionTest, public testing::WithParamInterface<ProbeCase> {
 protected:
  void SetUp() override {
    target.ram = {0xDE, 0xC0, 0xAD, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    target.registerFile[RegisterId::Pc] = 0x2A0;
    target.registerFile[RegisterId::Xpsr] = 0x01000000;
    target.registerFile[RegisterId::Sp] = 0x20000100;
    target.registerFile[RegisterId::Primask] = 1;
    target.registerFile[RegisterId::D0] = 0x400921FB54442D18ull;
  }
};

TEST_P(SessionProbe, AnswersAsOpenOcdDoes) {
  session.noteRunning(GetParam().running);
  RunControl control = RunControl::Keep;
  EXPECT_EQ(monitor(GetParam().command, &control), GetParam().text) << GetParam().command;
  EXPECT_EQ(control, GetParam().control) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionProbe,
    testing::Values(
        ProbeCase{"mdw 0x1000", false, "0x00001000: deadc0de \n"},
        ProbeCase{"mdw 0x1000 3", false, "0x00001000: deadc0de 04030201 08070605 \n"},
        ProbeCase{"mdw 4096 1", false, "0x00001000: deadc0de \n"},
        ProbeCase{"mdh 0x1002 2", false, "0x00001002: dead 0201 \n"},
        ProbeCase{"mdb phys 0x1000 3", false, "0x00001000: de c0 ad \n"},
        ProbeCase{"mdw 0x100c 2", false, "Failed to read memory at 0x0000100c\n"},
        ProbeCase{"mdw", false, "usage: mdw ['phys'] address [count]\n"},
        ProbeCase{"mdb 0x1000 0", false, "usage: mdb ['phys'] address [count]\n"},
        ProbeCase{"mdh 0x1000 two", false, "usage: mdh ['phys'] address [count]\n"},
        ProbeCase{"mdw 0x1000 100000", false, "at most 4096 bytes at a time\n"},
        ProbeCase{"mww 0x2000 1", false, "Failed to write memory at 0x00002000\n"},
        ProbeCase{"mwb 0x1000 0x100", false, "usage: mwb ['phys'] address value [count]\n"},
        ProbeCase{"reg pc", false, "pc (/32): 0x000002a0\n"},
        ProbeCase{"reg 16", false, "xPSR (/32): 0x01000000\n"},
        ProbeCase{"reg xpsr", false, "register xpsr not found in current target\n"},
        ProbeCase{"reg primask", false, "primask (/1): 0x01\n"},
        ProbeCase{"reg d0", false, "d0 (/64): 0x400921fb54442d18\n"},
        ProbeCase{"reg r3 0x1234", false, "r3 (/32): 0x00001234\n"},
        ProbeCase{"reg basepri 0x1e0", false, "basepri (/8): 0xe0\n"},
        ProbeCase{"halt", false, ""},
        ProbeCase{"halt", true, kHaltedHere, RunControl::Halt},
        ProbeCase{"resume", false, "", RunControl::Run},
        ProbeCase{"reset", false, "", RunControl::Run},
        ProbeCase{"reset run", true, "", RunControl::Run},
        ProbeCase{"reset halt", false, kHaltedAtReset, RunControl::Halt},
        ProbeCase{"reset init", true, kHaltedAtReset, RunControl::Halt},
        ProbeCase{"reset later", false, "usage: reset [run|halt|init]\n"},
        ProbeCase{"resume 0x1000 now", false, "usage: resume [address]\n"}));

TEST_F(SessionProbe, ListsTheRegistersWithTheProbesNumbers) {
  const std::string listing = monitor("reg");
  for (const char* line : {"===== arm v7m registers\n(0) r0 (/32): 0x00000000\n", "\n(15) pc (/32): 0x000002a0\n",
                           "\n(16) xPSR (/32): 0x01000000\n(17) msp (/32): ", "\n(18) psp (/32): 0x00000000\n(20) primask (/1): 0x01\n",
                           "\n(23) control (/3): 0x00\n(42) d0 (/64): 0x400921fb54442d18\n", "\n(58) fpscr (/32): 0x00000000\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;
}

TEST_F(SessionProbe, MemoryWritesAndLongDisplaysAsTheProbeDoes) {
  EXPECT_EQ(monitor("mww 0x1000 0x11223344"), "");
  EXPECT_EQ(monitor("mwh 0x1004 0xbeef 2"), "");
  EXPECT_EQ(monitor("mwb phys 0x100f 0x7f"), "");
  EXPECT_EQ(target.ram, (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE, 0xEF, 0xBE, 5, 6, 7, 8, 9, 10, 11, 0x7F}));
  // 32 bytes to a line.
  target.ram.resize(40, 0xAA);
  EXPECT_EQ(monitor("mdw 0x1000 10"),
            "0x00001000: 11223344 beefbeef 08070605 7f0b0a09 aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa \n"
            "0x00001020: aaaaaaaa aaaaaaaa \n");
  EXPECT_EQ(monitor("resume 0x1004"), "");
  EXPECT_EQ(target.registerFile[RegisterId::Pc], 0x1004u);
  EXPECT_EQ(target.resets, std::vector<bool>{});
}

struct HaltedCase {
  std::uint32_t xpsr;
  std::uint32_t control;
  const char* mode;
  const char* stack;
};

class HaltedMessage : public SessionTest, public testing::WithParamInterface<HaltedCase> {};

TEST_P(HaltedMessage, NamesTheModeTheExceptionAndTheStackInUse) {
  target.registerFile[RegisterId::Xpsr] = GetParam().xpsr;
  target.registerFile[RegisterId::Control] = GetParam().control;
  target.registerFile[RegisterId::Pc] = 0x4D0;
  target.registerFile[RegisterId::Sp] = 0x200000E0;
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "[fake.cpu] halted due to debug-request, current mode: %s\nxPSR: %#8.8x pc: 0x000004d0 %s: 0x200000e0\n",
                GetParam().mode, GetParam().xpsr, GetParam().stack);
  EXPECT_EQ(haltedMessage(target), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HaltedMessage,
                         testing::Values(HaltedCase{0x01000000, 0, "Thread ", "msp"},
                                         HaltedCase{0x21000025, 0, "Handler External Interrupt(21)", "msp"},
                                         HaltedCase{0x01000003, 0, "Handler HardFault", "msp"},
                                         HaltedCase{0x0100000F, 0, "Handler SysTick", "msp"},
                                         HaltedCase{0x01000000, 3, "Thread (User) ", "psp"},
                                         HaltedCase{0x00000000, 2, "Thread ", "psp"}));

}  // namespace
}  // namespace sim::gdb

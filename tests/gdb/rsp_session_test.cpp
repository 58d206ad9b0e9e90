#include "rsp_session.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_target.h"
#include "rsp_packet.h"

namespace sim::gdb {
namespace {

using test::FakeTarget;

class SessionTest : public testing::Test {
 protected:
  std::string ask(std::string_view packet) {
    const Outcome outcome = session.handle(packet);
    EXPECT_EQ(outcome.action, Outcome::Action::Reply) << packet;
    return outcome.reply;
  }

  FakeTarget target;
  Session session{target};
};

TEST_F(SessionTest, OffersThePacketSizeAndTheTargetDescription) {
  const std::string reply = ask("qSupported:multiprocess+;swbreak+;xmlRegisters=i386");
  EXPECT_NE(reply.find("PacketSize=4000"), std::string::npos) << reply;
  EXPECT_NE(reply.find("qXfer:features:read+"), std::string::npos) << reply;
}

TEST_F(SessionTest, TargetDescriptionReadInChunksIsTheWholeDocument) {
  std::string document;
  for (std::size_t offset = 0;; offset += 100) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,64", offset);
    const std::string reply = ask(request);
    ASSERT_FALSE(reply.empty());
    document += reply.substr(1);
    if (reply[0] == 'l') break;
    ASSERT_EQ(reply[0], 'm');
    // 100 bytes apart, 0x64 = 100 bytes long: the chunks tile the document.
  }
  EXPECT_EQ(document, targetXml());
  EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "E00");
}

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

}  // namespace
}  // namespace sim::gdb

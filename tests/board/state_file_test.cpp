// A state file goes where its path leads: beside a regular file and renamed over it, so a
// failed write leaves the old one; through a link to its target; into a device as it stands.
#include "sim/state_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

const std::vector<std::uint8_t> kState{0x50, 0x44, 0x56, 0x00, 0xFF, 0x01};

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct StatePath {
  const char* name;
  std::optional<fs::path> linkTo;  // the path is a symbolic link to this; none: a path of its own
  const char* refusal;             // null: written
};

void PrintTo(const StatePath& c, std::ostream* os) { *os << c.name; }

class WrittenTo : public ::testing::TestWithParam<StatePath> {};

TEST_P(WrittenTo, WhereThePathLeadsAndNothingElseReplaced) {
  const StatePath& c = GetParam();
  const ScratchDir dir;
  const fs::path path = dir.path() / "board.state";
  const fs::path linkTo = c.linkTo && c.linkTo->is_relative() ? dir.path() / *c.linkTo : c.linkTo.value_or("");
  if (c.linkTo && c.linkTo->is_relative()) std::ofstream(linkTo) << "an older state";
  if (c.linkTo) fs::create_symlink(linkTo, path);
  if (c.refusal == nullptr) {
    sim::writeStateFile(path, kState);
  } else {
    try {
      sim::writeStateFile(path, kState);
      ADD_FAILURE() << "written";
    } catch (const sim::StateError& error) {
      EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(fs::is_symlink(path), c.linkTo.has_value()) << "the link was replaced";
  if (c.linkTo) {
    EXPECT_EQ(fs::read_symlink(path), linkTo);
  }
  const fs::path target = c.linkTo ? linkTo : path;
  if (target.parent_path() == "/dev") {
    EXPECT_EQ(fs::status(target).type(), fs::file_type::character);
  } else {
    EXPECT_EQ(readBytes(target), std::string(kState.begin(), kState.end()));
  }
  EXPECT_FALSE(fs::exists(path.string() + ".partial"));
}

INSTANTIATE_TEST_SUITE_P(
    Board, WrittenTo,
    ::testing::Values(StatePath{"ANewFile", std::nullopt, nullptr},
                      StatePath{"ALinkToAnOlderState", fs::path("elsewhere.state"), nullptr},
                      StatePath{"ALinkToTheNullDevice", fs::path("/dev/null"), nullptr},
                      StatePath{"ALinkToAFullDevice", fs::path("/dev/full"), "No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// What cannot be a state is refused with the reason, before it fills memory.
TEST(StateFile, ReadingRefusesWhatCannotBeAState) {
  const ScratchDir dir;
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {{"/dev/zero", "more than 16 MiB"}, {dir.path(), "Is a directory"}, {dir.path() / "none", "No such file"}};
  for (const auto& c : cases) {
    try {
      sim::readStateFile(c.path);
      ADD_FAILURE() << c.path << " read";
    } catch (const sim::StateError& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
}

}  // namespace

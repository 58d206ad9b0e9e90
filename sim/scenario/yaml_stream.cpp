#include "yaml_stream.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <istream>
#include <map>
#include <streambuf>

namespace sim::scenario {
namespace {

// An empty document has no position; its problems are on line 1.
int lineOf(const YAML::Mark& mark) { return std::max(mark.line, 0) + 1; }

// The parser reads the text where it lies; it never writes to what it reads.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

class StreamingBuilder final : public YAML::EventHandler {
 public:
  StreamingBuilder(std::string_view text, std::string_view streamedKey, YamlSink& sink)
      : text_(text), streamedKey_(streamedKey), sink_(sink) {}

  int rootLine() const { return rootLine_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (documents_++ > 0) throw YamlProblem{lineOf(mark), "a second YAML document; a scenario file holds one"};
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { complete(node(YamlNode::Kind::Null, mark), anchor); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw YamlProblem{lineOf(mark), "an alias of no anchor"};
    const bool open = std::any_of(open_.begin(), open_.end(), [&](const Frame& f) { return f.node == found->second; });
    if (open) throw YamlProblem{lineOf(mark), "an alias inside the node it names"};
    attach(found->second);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    checkClosingQuote(mark);
    auto scalar = node(YamlNode::Kind::Scalar, mark);
    scalar->scalar = value;
    scalar->plain = tag == "?" || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:bool";
    complete(std::move(scalar), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    if (open_.empty()) sink_.notAMap(lineOf(mark));
    const bool streamed = streamsNext();
    open_.push_back({node(YamlNode::Kind::Sequence, mark), nullptr, streamed});
    remember(open_.back().node, anchor);
    if (streamed) sink_.entry(*open_.front().key, *open_.back().node);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    if (open_.empty()) rootLine_ = lineOf(mark);
    open_.push_back({node(YamlNode::Kind::Map, mark), nullptr, false});
    remember(open_.back().node, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Frame {
    std::shared_ptr<YamlNode> node;
    YamlNode::Ref key;  // a map's key whose value is being read
    bool streamed;
  };

  static std::shared_ptr<YamlNode> node(YamlNode::Kind kind, const YAML::Mark& mark) {
    auto made = std::make_shared<YamlNode>();
    made->kind = kind;
    made->line = lineOf(mark);
    return made;
  }
  void remember(const YamlNode::Ref& node, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
  }
  void complete(std::shared_ptr<YamlNode> done, YAML::anchor_t anchor) {
    remember(done, anchor);
    attach(std::move(done));
  }
  // The value now beginning is the streamed list's: the root map's `streamedKey`.
  bool streamsNext() const {
    return open_.size() == 1 && open_.front().key && open_.front().key->isScalar() &&
           open_.front().key->scalar == streamedKey_;
  }
  void close() {
    Frame done = std::move(open_.back());
    open_.pop_back();
    if (open_.empty()) return;  // the root map, whose entries have all been handed over
    if (done.streamed) {
      open_.front().key.reset();
      return;
    }
    attach(std::move(done.node));
  }
  void attach(YamlNode::Ref done) {
    if (open_.empty()) sink_.notAMap(done->line);
    Frame& parent = open_.back();
    if (parent.streamed) return sink_.item(*done);
    if (parent.node->kind == YamlNode::Kind::Sequence) return parent.node->items.push_back(std::move(done));
    if (!parent.key) {
      parent.key = std::move(done);
    } else if (open_.size() == 1) {
      sink_.entry(*parent.key, *done);
      parent.key.reset();
    } else {
      parent.node->entries.emplace_back(std::move(parent.key), std::move(done));
    }
  }

  // The parser takes the end of the input for the closing quote of a quoted string, so a
  // string left open swallows the rest of the file without a word.
  void checkClosingQuote(const YAML::Mark& mark) const {
    std::size_t at = static_cast<std::size_t>(std::max(mark.pos, 0));
    // A tag or an anchor may come before the string.
    while (at < text_.size() && (text_[at] == '!' || text_[at] == '&')) {
      at = text_.find_first_of(" \t\r\n", at);
      at = at == std::string_view::npos ? text_.size() : text_.find_first_not_of(" \t\r\n", at);
    }
    if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) return;
    const char quote = text_[at];
    for (std::size_t i = at + 1; i < text_.size(); ++i) {
      if (quote == '"' && text_[i] == '\\') {
        ++i;
      } else if (text_[i] == quote) {
        if (quote == '"' || i + 1 >= text_.size() || text_[i + 1] != '\'') return;
        ++i;  // '' is a quote inside a single-quoted string
      }
    }
    throw YamlProblem{lineOf(mark), "the string that begins here has no closing quote"};
  }

  std::string_view text_;
  std::string_view streamedKey_;
  YamlSink& sink_;
  std::vector<Frame> open_;
  std::map<YAML::anchor_t, YamlNode::Ref> anchors_;
  int documents_ = 0;
  int rootLine_ = 1;
};

}  // namespace

const YamlNode* YamlNode::find(std::string_view key) const {
  for (const auto& [k, value] : entries) {
    if (k->isScalar() && k->scalar == key) return value.get();
  }
  return nullptr;
}

int readYamlDocument(std::string_view text, std::string_view streamedKey, YamlSink& sink) {
  TextBuffer buffer(text);
  std::istream in(&buffer);
  StreamingBuilder builder(text, streamedKey, sink);
  try {
    YAML::Parser parser(in);
    bool any = false;
    while (parser.HandleNextDocument(builder)) any = true;
    if (!any) sink.notAMap(1);
  } catch (const YAML::Exception& error) {
    throw YamlProblem{lineOf(error.mark), error.msg};
  }
  return builder.rootLine();
}

}  // namespace sim::scenario

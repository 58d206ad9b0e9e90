// One YAML document read as a stream of its top-level map's entries, with the items of one
// list among them handed over one at a time: memory then holds the item being read, not the
// tree of the whole file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim::scenario {

struct YamlNode {
  enum class Kind { Null, Scalar, Sequence, Map };
  using Ref = std::shared_ptr<const YamlNode>;

  Kind kind = Kind::Null;
  int line = 1;  // from 1, where the node begins
  std::string scalar;
  bool plain = false;  // a scalar without quotes (or tagged int or bool): only such a one may be a number or a boolean
  std::vector<Ref> items;
  std::vector<std::pair<Ref, Ref>> entries;  // a map's keys and values, in the file's order

  bool isScalar() const { return kind == Kind::Scalar; }
  bool isMap() const { return kind == Kind::Map; }
  // The value of the first key that reads `key`; null when there is none.
  const YamlNode* find(std::string_view key) const;
};

// A problem of the file's YAML itself, at a line.
struct YamlProblem {
  int line;
  std::string message;
};

class YamlSink {
 public:
  virtual ~YamlSink() = default;
  // The document's root is no map (an empty file: line 1). Must throw.
  [[noreturn]] virtual void notAMap(int line) = 0;
  // A top-level key and its value. The streamed list comes as an empty sequence at its start;
  // its items follow through item().
  virtual void entry(const YamlNode& key, const YamlNode& value) = 0;
  virtual void item(const YamlNode& item) = 0;
};

// Reads the one document in `text`; the list under the top-level `streamedKey` is streamed.
// Returns the root map's line. Throws YamlProblem: bad YAML, a string without its closing
// quote, a second document, an alias inside the node it names.
int readYamlDocument(std::string_view text, std::string_view streamedKey, YamlSink& sink);

}  // namespace sim::scenario

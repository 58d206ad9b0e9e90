// Reads back a Value Change Dump as a viewer would: the declared one-bit wires and, for each,
// its level at #0 and every later change with its time. Throws on anything malformed, so a
// test that reads a file also checks it is a valid dump.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vcd {

struct Edge {
  std::uint64_t time;
  bool level;
  bool operator==(const Edge&) const = default;
};

struct Dump {
  std::string header;                               // everything before $enddefinitions
  std::map<std::string, bool> initial;              // by wire name
  std::map<std::string, std::vector<Edge>> changes;  // by wire name, after the #0 dump
  std::uint64_t lastTime = 0;

  // The changes of one wire; none when it never changed.
  std::vector<Edge> wire(const std::string& name) const {
    const auto found = changes.find(name);
    return found == changes.end() ? std::vector<Edge>{} : found->second;
  }
};

inline Dump parse(const std::string& text) {
  Dump dump;
  std::istringstream in(text);
  std::map<std::string, std::string> names;  // identifier → name
  std::string word;
  while (in >> word && word != "$enddefinitions") {
    dump.header += word + ' ';
    if (word == "$var") {
      std::string type, width, id, name;
      in >> type >> width >> id >> name;
      dump.header += type + ' ' + width + ' ' + id + ' ' + name + ' ';
      if (width != "1") throw std::runtime_error("wire " + name + " is not one bit wide");
      names[id] = name;
    }
  }
  in >> word;  // $end
  if (!(in >> word) || word != "#0") throw std::runtime_error("no #0 after the definitions");
  std::uint64_t time = 0;
  bool dumping = false;
  while (in >> word) {
    if (word == "$dumpvars") { dumping = true; continue; }
    if (word == "$end") { dumping = false; continue; }
    if (word[0] == '#') {
      const std::uint64_t next = std::stoull(word.substr(1));
      if (next <= time) throw std::runtime_error("time goes back at " + word);
      time = next;
      dump.lastTime = time;
      continue;
    }
    if (word[0] != '0' && word[0] != '1') throw std::runtime_error("unexpected '" + word + "'");
    const auto name = names.find(word.substr(1));
    if (name == names.end()) throw std::runtime_error("undeclared identifier in '" + word + "'");
    const bool level = word[0] == '1';
    if (dumping) {
      dump.initial[name->second] = level;
    } else {
      dump.changes[name->second].push_back({time, level});
    }
  }
  for (const auto& [id, name] : names) {
    if (!dump.initial.contains(name)) throw std::runtime_error("wire " + name + " missing from the #0 dump");
  }
  return dump;
}

}  // namespace vcd

// The few JSON shapes the board page is sent, written as they are built. Strings carry bytes:
// each byte is one character of the same code (U+0000-U+00FF), so UART bytes cross unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sim::web {

class JsonText {
 public:
  JsonText() { text_.push_back('{'); }

  JsonText& field(std::string_view name, std::string_view value) {
    key(name);
    string(value);
    return *this;
  }
  JsonText& field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
  JsonText& field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
  template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
  JsonText& field(std::string_view name, Number value) {
    key(name);
    scalar(value);
    return *this;
  }

  void open(std::string_view name) { nest(name, '{'); }
  void close() { unnest('}'); }
  void openList(std::string_view name) { nest(name, '['); }
  void closeList() { unnest(']'); }
  // One element of the open list: a list of these values.
  template <typename... Values>
  void item(const Values&... values) {
    comma();
    text_.push_back('[');
    bool first = true;
    ((first ? void(first = false) : text_.push_back(','), value(values)), ...);
    text_.push_back(']');
  }

  std::string text() const { return text_ + '}'; }

 private:
  std::string text_;
  std::vector<bool> empty_{true};  // per open level: nothing written in it yet

  void comma() {
    if (!empty_.back()) text_.push_back(',');
    empty_.back() = false;
  }
  void key(std::string_view name) {
    comma();
    string(name);
    text_.push_back(':');
  }
  void nest(std::string_view name, char bracket) {
    key(name);
    text_.push_back(bracket);
    empty_.push_back(true);
  }
  void unnest(char bracket) {
    text_.push_back(bracket);
    empty_.pop_back();
  }
  void value(std::string_view text) { string(text); }
  template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
  void value(Number number) {
    scalar(number);
  }
  template <typename Number>
  void scalar(Number number) {
    if constexpr (std::is_same_v<Number, bool>) {
      text_ += number ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<Number>) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(number));
      text_ += buffer;
    } else {
      text_ += std::to_string(number);
    }
  }
  void string(std::string_view bytes) {
    text_.push_back('"');
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == '"' || byte == '\\') {
        text_.push_back('\\');
        text_.push_back(c);
      } else if (byte < 0x20 || byte >= 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
        text_ += escape;
      } else {
        text_.push_back(c);
      }
    }
    text_.push_back('"');
  }
};

}  // namespace sim::web

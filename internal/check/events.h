#pragma once
// The checker's event source: libyaml events with aliases expanded in place, the way the
// client's YAML library resolves them, and a small tree of one entry at a time.

#include <yaml.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/growing.h"
#include "check/known_end.h"

namespace tn::check {

enum class Ev {
  StreamStart,
  StreamEnd,
  DocStart,
  DocEnd,
  Alias,
  Scalar,
  SeqStart,
  SeqEnd,
  MapStart,
  MapEnd,
  Other
};

struct Event {
  Ev Type = Ev::Other;
  std::string Value;     ///< scalar text, or the alias name
  std::string Tag;       ///< explicit tag, or empty
  std::string Anchor;    ///< set only on events read from the text
  bool Plain = false;    ///< a plain (unquoted) scalar
  std::size_t Line = 0;  ///< 1-based
};

/// Why reading stopped early.
/// Resplit: a text read in two halves at once did not fit being cut there; it must be read
/// again whole (nothing read so far counts).
enum class Stop { None, NotYaml, UndefinedAlias, TooManyAliases, TooDeep, Resplit };

class EventSource {
 public:
  /// A long text is parsed on a thread of its own, some chunks of packed events ahead of the
  /// reader, so that the check of one part overlaps the parse of the next; a text of
  /// `halvesFrom` bytes and more in two halves at once, each on a thread of its own.
  EventSource(std::string_view text, std::size_t halvesFrom);
  /// Reads a text while it is written; `sizeHint` is about how long it will be. When the
  /// writer marks where `end` starts, the entries of `end` are not parsed again.
  EventSource(GrowingText& text, std::size_t sizeHint, std::size_t halvesFrom,
              const KnownEnd* end = nullptr);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  /// The next event; an alias is replaced by the events of the node it names. False when
  /// reading stopped: see Why(), Line() and Detail().
  bool Next(Event& out);
  /// Replays recorded events before anything else is read.
  void Push(std::shared_ptr<const std::vector<Event>> events);

  Stop Why() const { return why_; }
  /// Where the second half started, once the reader got there; npos when the text was read
  /// whole.
  std::size_t Cut() const;
  /// After the reader is done with a text read in two halves: whether the events it read
  /// may differ from a whole read's (then read it again whole). Waits for the second half
  /// to be parsed to its end.
  bool Unsettled();
  std::size_t Line() const { return stopLine_; }
  const std::string& Detail() const { return detail_; }
  void Fail(Stop why, std::size_t line, std::string detail);

 private:
  bool parse(Event& out);
  bool stopped();  // the text's events ended early: why
  void record(const Event& ev);

  class Feed;  // the parsing thread

  struct Frame {
    std::shared_ptr<const std::vector<Event>> events;
    std::size_t pos = 0;
  };
  struct Recorder {
    std::string name;
    std::shared_ptr<std::vector<Event>> events;
    int depth = 0;
  };

  std::unique_ptr<Feed> feed_;
  std::vector<Frame> frames_;
  std::vector<Recorder> recorders_;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Event>>> anchors_;
  std::size_t parsed_ = 0, replayed_ = 0;
  Stop why_ = Stop::None;
  std::size_t stopLine_ = 0;
  std::string detail_;
};

}  // namespace tn::check

#pragma once
// The checker's event source: libyaml events with aliases expanded in place, the way the
// client's YAML library resolves them, and a small tree of one entry at a time.

#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/viewmap.h"

#include "check/growing.h"
#include "check/known_end.h"

namespace tn::check {

/// Collections nested deeper than this are refused, as the client's library does.
inline constexpr int kMaxDepth = 512;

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

/// Appends `ev` (but its anchor) to `to`, packed, for EventSource::Push.
void PackEvent(const Event& ev, std::string& to);

/// Why reading stopped early.
/// TooBig: what the reader keeps of the text (aliases, above all) would take more memory
/// than a text of its size may.
/// Resplit: a text read in two halves at once did not fit being cut there; it must be read
/// again whole (nothing read so far counts).
enum class Stop { None, NotYaml, UndefinedAlias, TooManyAliases, TooDeep, TooBig, Resplit };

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
  /// Reads the rest of the text's events as they stand, aliases not expanded, once the
  /// reader is done with them or has stopped: the text must parse to its end. When it does
  /// not, that is why reading stopped, whatever stopped the reader before.
  void Drain();
  /// Replays events packed by PackEvent before anything else is read. The bytes must stay
  /// where they are until they are read.
  void Push(std::string_view events);
  /// Counts `bytes` of memory kept for what was read against what a text of this size may
  /// take; past that, reading stops (TooBig) and this is false.
  bool Charge(std::size_t bytes);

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
  bool replay(Event& out);
  void anchor(const Event& ev);
  void record(const Event& ev);
  void define(std::uint32_t id, std::string_view name, std::string_view events);

  class Feed;   // the parsing thread
  class Store;  // bytes kept for the reader's lifetime

  // Events replayed: an alias's node, or pushed.
  struct Frame {
    std::string_view events;
    std::size_t pos = 0;
  };
  // An anchored collection being read. Each event read from the text goes to the innermost
  // one only: an anchored node or an alias within it is kept as a reference to that node's
  // definition, so nothing is kept twice and no alias is kept expanded.
  struct Recorder {
    std::uint32_t id = 0;
    std::string name;
    std::string events;  // packed
    int depth = 0;
  };

  std::unique_ptr<Feed> feed_;
  std::unique_ptr<Store> store_;
  std::vector<Frame> frames_;
  std::vector<Recorder> recorders_;
  base::ViewMap<std::uint32_t> anchors_;   // name -> its latest definition
  std::vector<std::string_view> defined_;  // each definition's events, packed, in store_
  std::size_t budget_ = 0, charged_ = 0;
  std::size_t line_ = 0;  // of the last event given
  std::size_t parsed_ = 0, replayed_ = 0;
  bool ended_ = false;  // the text's stream end was read
  Stop why_ = Stop::None;
  std::size_t stopLine_ = 0;
  std::string detail_;
};

}  // namespace tn::check

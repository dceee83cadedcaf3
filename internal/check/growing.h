#pragma once
// A text handed from the thread that writes it to the thread that reads it, piece by piece.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace tn::check {

/// A text that one thread is still writing while another reads it. The writer publishes how
/// far it has written; the bytes up to there must stay where they are and as they are until
/// the reader is done, so the writer's buffer never moves (reserve its largest size first).
class GrowingText {
 public:
  /// The writer's: [data, data + size) is written. `data` is the same on every call.
  void Publish(const char* data, std::size_t size);
  /// Nothing more comes: the readers get what there is, then the end. The writer's, when it
  /// is done or gives up. (A reader that stops early sets its `stop` and calls Wake.)
  void Finish();
  /// A reader's: copies up to `n` bytes from offset `at` on, waiting until some are
  /// written; 0 once the text has ended there, or once `stop` is set (see Wake).
  std::size_t Read(std::size_t at, char* to, std::size_t n,
                   const std::atomic<bool>* stop = nullptr);
  /// A reader's: the text written so far, once it is `n` bytes long or has ended (or `stop`
  /// is set). The bytes stay where they are and as they are while the reader reads.
  std::string_view WaitFor(std::size_t n, const std::atomic<bool>* stop = nullptr);
  /// Wakes every reader that waits, to look at its `stop` again.
  void Wake();
  /// The writer's, before it publishes any byte from `at` on: the text from `at` to its end
  /// is to be the KnownEnd its check was given.
  void MarkEnd(std::size_t at);
  /// Where MarkEnd said the known end starts; npos until it has said so.
  std::size_t EndAt();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t endAt_ = std::string_view::npos;
  bool done_ = false;
};

}  // namespace tn::check

#include "history/writer.h"

#include <utility>

#include "platform/heap/heap_release.h"
#include "platform/log/log.h"

namespace tna::history {

Writer::Writer(Settings settings) : settings_(std::move(settings)) {
  thread_ = std::thread([this] { Loop(); });
}

Writer::~Writer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Writer::Add(CollectionRecord rec) {
  {
    std::lock_guard lock(mu_);
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back(std::move(rec));
  }
  wake_.notify_one();
}

void Writer::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

void Writer::Loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, and everything is written
    CollectionRecord rec = std::move(pending_.front());
    pending_.pop_front();
    busy_ = true;
    lock.unlock();
    WriteOne(rec);
    if (store_) store_->ReleaseMemory();
    platform::ReleaseFreeHeap();
    lock.lock();
    busy_ = false;
    if (pending_.empty()) idle_.notify_all();
  }
}

void Writer::Pause(const base::Error& err) {
  store_.reset();
  retry_at_ = std::chrono::steady_clock::now() + kRetryAfter;
  if (!paused_) platform::Log("history paused: " + err.text());
  paused_ = true;
}

void Writer::NoteBusy(const base::Error& err) {
  if (!busy_logged_)
    platform::Log("history: " + err.text() +
                  " (another agent on the same folder?); collections are not kept while it is "
                  "busy");
  busy_logged_ = true;
}

void Writer::WriteOne(const CollectionRecord& rec) {
  if (paused_ && std::chrono::steady_clock::now() < retry_at_) return;
  if (!store_) {
    std::string note;
    Trouble trouble = Trouble::kNone;
    auto opened = Store::Open(settings_, &note, &trouble);
    if (!note.empty()) platform::Log("history: " + note + ", starting a new one");
    if (!opened) {
      if (trouble == Trouble::kBusy) return NoteBusy(opened.error());
      Pause(opened.error());
      return;
    }
    store_.emplace(std::move(*opened));
  }
  base::Error err = store_->Write(rec);
  if (err && store_->trouble() == Trouble::kDamaged) {
    // Damaged under way: set aside at the next open, and this collection written there.
    store_.reset();
    auto moved = MoveAside(settings_.path, rec.time);
    if (!moved) {
      Pause(moved.error());
      return;
    }
    platform::Log("history: " + settings_.path + ": " + err.text() + "; moved to " + *moved +
                  ", starting a new one");
    auto opened = Store::Open(settings_);
    if (!opened) {
      Pause(opened.error());
      return;
    }
    store_.emplace(std::move(*opened));
    err = store_->Write(rec);
  }
  if (!err) {
    if (paused_) platform::Log("history resumed");
    paused_ = false;
    busy_logged_ = false;
    return;
  }
  if (store_->trouble() == Trouble::kBusy) return NoteBusy(err);
  Pause(err);
}

}  // namespace tna::history

/*
 * Serves pages either straight from a PageSource or from the file through a least-recently-used
 * cache. The list holds the pages, newest use first, and the map points into it.
 */
#include "jet/format/pager.h"

#include <string>

#include "jet/format/page_coding.h"

namespace quillory::jet {

Pager::Pager(std::unique_ptr<File> file, uint32_t page_size, size_t cache_pages)
    : file_(std::move(file)), page_size_(page_size), capacity_(cache_pages ? cache_pages : 1) {
  uint64_t pages = file_->Size() / page_size_;
  page_count_ = pages > 0xFFFFFFu ? 0xFFFFFFu : uint32_t(pages);
}

Pager::Pager(PageSource* source)
    : source_(source), page_size_(source->page_size()), page_count_(source->page_count()), capacity_(0) {}

Status Pager::Read(uint32_t page, PageRef* out) {
  if (source_) return source_->ReadPage(page, out);
  auto it = map_.find(page);
  if (it != map_.end()) {
    // Splicing keeps list iterators valid, so the map needs no update.
    lru_.splice(lru_.begin(), lru_, it->second);
    *out = it->second->second;
    return Status();
  }
  if (page >= page_count_)
    return Status::Error(kErrFail, "Unrecognized database format: page " + std::to_string(page) +
                                       " lies beyond the end of the file.");
  auto buf = std::make_shared<std::vector<uint8_t>>(page_size_);
  Status s = file_->ReadAt(uint64_t(page) * page_size_, page_size_, buf->data());
  if (!s.ok()) return s;
  // Decoding comes before caching, so a hit returns plain bytes and the database key must be set
  // before the first read.
  CodePage(db_key_, page, buf->data(), buf->size());
  lru_.emplace_front(page, buf);
  map_[page] = lru_.begin();
  if (lru_.size() > capacity_) {
    // The key is read from the last node, so the map entry goes first.
    map_.erase(lru_.back().first);
    lru_.pop_back();
  }
  *out = std::move(buf);
  return Status();
}

}  // namespace quillory::jet

#pragma once

// Pages of a database: read from its file through a small cache, or through
// the pages a writer keeps (PageSource).

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "jet/format/file.h"
#include "jet/format/status.h"

namespace quillory::jet {

using PageRef = std::shared_ptr<const std::vector<uint8_t>>;

// Decoded pages kept by another layer (the writer's write store). A Pager over
// a source reads through it and caches nothing itself, so it sees every page
// written there, and the page count as it grows.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual uint32_t page_size() const = 0;
  virtual uint32_t page_count() const = 0;
  virtual Status ReadPage(uint32_t page, PageRef* out) = 0;
};

// Pages of the file through a small LRU cache. A page handed out stays valid
// as long as its PageRef is held.
class Pager {
 public:
  Pager(std::unique_ptr<File> file, uint32_t page_size, size_t cache_pages = 512);
  // Reads through source, which must outlive the Pager; the source decodes.
  explicit Pager(PageSource* source);

  uint32_t page_size() const { return page_size_; }
  uint32_t page_count() const { return source_ ? source_->page_count() : page_count_; }
  // Pages other than 0 are decrypted with this RC4 key base when non-zero
  // (ignored over a source).
  void set_database_key(uint32_t key) { db_key_ = key; }

  Status Read(uint32_t page, PageRef* out);

 private:
  std::unique_ptr<File> file_;
  PageSource* source_ = nullptr;
  uint32_t page_size_;
  uint32_t page_count_;
  size_t capacity_;
  uint32_t db_key_ = 0;
  std::list<std::pair<uint32_t, PageRef>> lru_;
  std::unordered_map<uint32_t, std::list<std::pair<uint32_t, PageRef>>::iterator> map_;
};

}  // namespace quillory::jet

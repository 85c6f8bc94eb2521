#pragma once

// The file under a database, behind a small interface so that tests can run
// on in-memory files and inject read errors; and the page cache on top.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/status.h"

namespace quillory::jet {

class File {
 public:
  virtual ~File() = default;
  // Reads exactly n bytes at offset; a short read is an error.
  virtual Status ReadAt(uint64_t offset, size_t n, uint8_t* out) = 0;
  virtual uint64_t Size() const = 0;
};

// Opens a file for reading and takes a shared lock on it, so that a program
// holding an exclusive lock (a writer) makes the open fail, and a writer
// cannot lock the file while it is read. Errors carry kErrFail.
Status OpenFileForRead(const std::string& path, std::unique_ptr<File>* out);
std::unique_ptr<File> NewMemoryFile(std::string contents);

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

// RC4 stream cipher (encoding and decoding are the same operation). The n
// bytes at data are coded in place; an empty key leaves them as they are.
void Rc4(const uint8_t* key, size_t key_len, uint8_t* data, size_t n);

// Encodes or decodes (the same operation) one page of a file whose header
// holds a database key: RC4 keyed with the key XOR the page number. Page 0
// and files with a zero key are stored plain.
void CodePage(uint32_t database_key, uint32_t page, uint8_t* data, size_t n);

}  // namespace quillory::jet

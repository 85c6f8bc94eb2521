// The pages of the file as the Jet writer hands them out and frees them:
// the global usage map (page 1), pages taken again before the file grows,
// pages freed only when they are what the freeing table says they are, and
// the usage-map rows of tables, indexes and long-value columns (read,
// written back inline or as bitmap pages, added and removed).

#include "jet/write/writer_internal.h"

#include <cstring>

#include "jet/format/data_page.h"

namespace quillory::jet {

Status DatabaseWriter::GlobalMap::Load(WriterPages& store) {
  uint8_t page[kJet4PageSize];
  if (Status s = store.Read(1, page); !s) return s;
  uint16_t start, end, flags;
  if (page[0] != kPageData || !SlotSpan(page, 0, &start, &end, &flags) || end - start < 5)
    return Status::Error(kErrFail, "Unrecognized database format: bad global usage map.");
  const uint8_t* row = page + start;
  const uint32_t page_count = store.page_count();
  if (row[0] == 0) {
    // The bitmap may begin past page 0 (other writers move the start
    // forward as the file grows): the pages before it are in use. It is
    // kept from page 0 here, and written back that way.
    const uint32_t first = Get32(row + 1);
    const size_t bits = size_t(end - start - 5) * 8;
    if (first > page_count)
      return Status::Error(kErrFail, "This database's global usage map is damaged: it starts at page " +
                                         std::to_string(first) + ", beyond the end of the file.");
    bitmap_.assign((size_t(first) + bits + 7) / 8, 0);
    for (size_t i = 0; i < bits; ++i)
      if (row[5 + i / 8] & (1u << (i % 8))) Set(uint32_t(first + i), true);
  } else if (row[0] == 1) {
    uint8_t map[kJet4PageSize];
    for (size_t j = 0; 1 + 4 * j + 4 <= size_t(end - start); ++j) {
      uint32_t mp = Get32(row + 1 + 4 * j);
      map_pages_.push_back(mp);
      if (mp == 0) continue;
      if (mp >= page_count)
        return Status::Error(kErrFail, "This database's global usage map is damaged: it refers to page " +
                                           std::to_string(mp) + ", beyond the end of the file.");
      if (Status s = store.Read(mp, map); !s) return s;
      bitmap_.resize((j + 1) * kBitmapPageBits / 8, 0xFF);
      std::memcpy(bitmap_.data() + j * kBitmapPageBits / 8, map + 4, kBitmapPageBits / 8);
    }
    reference_ = true;
  } else {
    return Status::Error(kErrFail, "Unrecognized database format: bad global usage map.");
  }
  // Pages of the file that the map does not reach count as in use.
  for (size_t p = bitmap_.size() * 8; p < page_count; ++p) Set(uint32_t(p), false);
  uint16_t s1, e1, f1;
  row1_ = SlotSpan(page, 1, &s1, &e1, &f1) ? std::string(reinterpret_cast<char*>(page) + s1, e1 - s1)
                                           : std::string(5 + kInlineMapBitmapBytes, '\0');
  return {};
}

void DatabaseWriter::GlobalMap::FindReusable(uint32_t page_count, const std::vector<uint32_t>& claims) {
  reusable_.clear();
  next_reusable_ = 0;
  const size_t end = std::min<size_t>(page_count, bitmap_.size() * 8);
  for (size_t byte = 0; byte * 8 < end; ++byte) {
    if (bitmap_[byte] == 0) continue;
    for (size_t p = byte * 8; p < byte * 8 + 8 && p < end; ++p) {
      if (!IsFree(uint32_t(p))) continue;
      if (p < claims.size() && claims[p] != kClaimNone) {
        Set(uint32_t(p), false);
      } else if (p > 2) {
        reusable_.push_back(uint32_t(p));
      }
    }
  }
}

bool DatabaseWriter::GlobalMap::TakeReusable(uint32_t* page) {
  while (next_reusable_ < reusable_.size()) {
    const uint32_t p = reusable_[next_reusable_++];
    if (!IsFree(p)) continue;
    Set(p, false);
    *page = p;
    return true;
  }
  return false;
}

void DatabaseWriter::GlobalMap::Set(uint32_t p, bool free) {
  size_t byte = p / 8;
  if (byte >= bitmap_.size()) bitmap_.resize(byte + 1, 0xFF);
  if (free) {
    bitmap_[byte] = uint8_t(bitmap_[byte] | (1u << (p % 8)));
  } else {
    bitmap_[byte] = uint8_t(bitmap_[byte] & ~(1u << (p % 8)));
  }
}

Status DatabaseWriter::GlobalMap::Save(WriterPages& store) {
  const size_t inline_limit =
      inline_limit_ ? inline_limit_ : kJet4PageSize - kDataPageHeader - 2 * 2 - row1_.size() - 5;
  size_t bytes = std::max<size_t>({kInlineMapBitmapBytes, 4 * ((size_t(store.page_count()) + 31) / 32)});
  if (!reference_ && bytes > inline_limit) reference_ = true;
  DataPageBuilder page(1);
  if (!reference_) {
    // Bits past what the file needs stand for pages beyond its end: they
    // go when the row would not fit otherwise.
    if (bitmap_.size() > inline_limit) bitmap_.resize(bytes);
    bytes = std::max(bytes, bitmap_.size());
    bitmap_.resize(bytes, 0xFF);
    for (size_t p = store.page_count(); p < bytes * 8; ++p) Set(uint32_t(p), true);
    std::string row0(5, '\0');
    row0.append(reinterpret_cast<const char*>(bitmap_.data()), bitmap_.size());
    if (page.AddRow(row0) < 0 || page.AddRow(row1_) < 0)
      return Status::Error(kErrFail, "The global usage map does not fit its page.");
    return store.Write(1, page.data());
  }
  // Reference form: one bitmap page per 32 736 pages of the file; the
  // bitmap pages themselves are pages in use.
  const size_t slots = (kInlineMapBitmapBytes + 4) / 4;  // a 69-byte row: 17 pointers
  map_pages_.resize(slots, 0);
  for (size_t j = 0; j < slots && j * kBitmapPageBits < store.page_count(); ++j) {
    if (map_pages_[j] != 0) continue;
    uint32_t p = 0;
    if (Status s = store.Append(&p); !s) return s;
    map_pages_[j] = p;
    Set(p, false);
  }
  if (size_t(store.page_count()) > slots * kBitmapPageBits)
    return Status::Error(kErrFail, "The database has reached its size limit.");
  bitmap_.resize(slots * kBitmapPageBits / 8, 0xFF);
  for (size_t p = store.page_count(); p < bitmap_.size() * 8; ++p) Set(uint32_t(p), true);
  std::string row0(1 + 4 * slots, '\0');
  row0[0] = 1;
  uint8_t map[kJet4PageSize];
  for (size_t j = 0; j < slots; ++j) {
    if (map_pages_[j] == 0) continue;
    std::memset(map, 0, sizeof map);
    map[0] = kPageUsageBitmap;
    map[1] = 0x01;
    std::memcpy(map + 4, bitmap_.data() + j * kBitmapPageBits / 8, kBitmapPageBits / 8);
    if (Status s = store.Write(map_pages_[j], map); !s) return s;
    Put32(reinterpret_cast<uint8_t*>(row0.data()) + 1 + 4 * j, map_pages_[j]);
  }
  if (page.AddRow(row0) < 0 || page.AddRow(row1_) < 0)
    return Status::Error(kErrFail, "The global usage map does not fit its page.");
  return store.Write(1, page.data());
}

// A page freed before and committed so is used again before the file
// grows; it is cleared first, so that nothing it held (rows, index entries)
// outlives its reuse, whatever part of it the new owner writes.
Status DatabaseWriter::AllocatePage(uint32_t* page) {
  if (global_->TakeReusable(page)) {
    static const uint8_t kZero[kJet4PageSize] = {};
    return store_->Write(*page, kZero);
  }
  if (Status s = store_->Append(page); !s) return s;
  global_->Set(*page, false);
  return {};
}

void DatabaseWriter::FreePage(uint32_t page) {
  if (page <= 2) return;
  global_->Set(page, true);
  freed_.push_back(page);
}

// What a page is, for the message that refuses to free it.
std::string DescribePage(const uint8_t* p, const std::vector<CatalogEntry>& catalog) {
  auto table_at = [&](uint32_t tdef) {
    for (const CatalogEntry& e : catalog)
      if (e.type == kObjectTable && uint32_t(e.id) == tdef) return "table '" + e.name + "'";
    return "the table defined at page " + std::to_string(tdef);
  };
  switch (p[0]) {
    case kPageData:
      if (Get32(p + 4) == kLvalOwner) return "a long-value page";
      if (Get32(p + 4) == 0) return "a page of usage maps";
      if (Get32(p + 4) == 1) return "the global usage map";
      return "a data page of " + table_at(Get32(p + 4));
    case kPageTdef: return "a table definition";
    case kPageIndexNode:
    case kPageIndexLeaf: return "an index page of " + table_at(Get32(p + 4));
    case kPageUsageBitmap: return "a usage-map page";
    case kPageHeader: return "a free page";
    default: return "a page of unknown type " + std::to_string(p[0]);
  }
}

// A page is freed only when it is what the table's structures say it is:
// one of its data pages (the page names the table as its owner), a
// long-value page, one of its index pages, and so on. A damaged map or
// tree that names a page of another table would otherwise hand that page,
// and the rows on it, to the next table that needs one; such a page is left
// as it was and the statement fails. Freed pages that held rows lose their
// page type, so that nothing that scans pages by their owner finds the rows
// again.
Status DatabaseWriter::ReleasePage(uint32_t page, PageUse use, uint32_t tdef, const std::string& table) {
  static const char* const kUses[] = {"data pages",       "long-value pages", "index pages",
                                     "definition pages", "usage-map pages",  "pages of usage maps"};
  const std::string listed =
      "page " + std::to_string(page) + ", which table '" + table + "' lists among its " + kUses[int(use)];
  if (page <= 2 || page >= store_->page_count())
    return Status::Error(kErrFail, "The file is damaged: " + listed + ", is no page it can own.");
  uint8_t bytes[kJet4PageSize];
  if (Status s = store_->Read(page, bytes); !s) return s;
  bool ok = false;
  switch (use) {
    case PageUse::kRows: ok = bytes[0] == kPageData && Get32(bytes + 4) == tdef; break;
    case PageUse::kLongValues: ok = bytes[0] == kPageData && Get32(bytes + 4) == kLvalOwner; break;
    case PageUse::kIndex:
      ok = (bytes[0] == kPageIndexNode || bytes[0] == kPageIndexLeaf) && Get32(bytes + 4) == tdef;
      break;
    case PageUse::kDefinition: ok = bytes[0] == kPageTdef; break;
    case PageUse::kMapBitmap: ok = bytes[0] == kPageUsageBitmap; break;
    case PageUse::kMapRows: ok = bytes[0] == kPageData && Get32(bytes + 4) == 0; break;
  }
  if (!ok)
    return Status::Error(kErrFail, "The file is damaged: " + listed + ", is " + DescribePage(bytes, db_->catalog()) +
                                       "; it was left as it was.");
  if (Status s = CheckClaim(page, use == PageUse::kMapRows ? kClaimMapRows : tdef, listed); !s) return s;
  if (use == PageUse::kRows || use == PageUse::kLongValues) {
    std::memset(bytes, 0, 4);
    if (Status s = store_->Write(page, bytes); !s) return s;
  }
  FreePage(page);
  return {};
}

// Another table's page (or one two tables name) is never freed or written
// for this one: the file was damaged, and which of the two is right cannot
// be told. Pages the file did not have when it was opened, or that were
// freed since, are nobody's.
Status DatabaseWriter::CheckClaim(uint32_t page, uint32_t claimant, const std::string& listed) {
  if (page >= claims_.size() || claims_[page] == kClaimNone || claims_[page] == claimant) return {};
  uint32_t other = claims_[page];
  if (other == kClaimContested) {
    for (uint32_t c : contested_pages_[page])
      if (c != claimant) {
        other = c;
        break;
      }
  }
  return Status::Error(kErrFail, "The file is damaged: " + listed + ", is also named by " + Claimant(other) +
                                     "; it was left as it was.");
}

Status DatabaseWriter::CheckMapClaim(const TableState& t, const WriterMapRow& m) {
  if (m.ref.null()) return {};
  const std::string map = "the usage map at page " + std::to_string(m.ref.page) + ", row " + std::to_string(m.ref.row);
  auto it = map_claims_.find(MapKey(m.ref));
  if (it != map_claims_.end() && it->second != t.def.tdef_page) {
    uint32_t other = it->second;
    if (other == kClaimContested) {
      for (uint32_t c : contested_maps_[it->first])
        if (c != t.def.tdef_page) {
          other = c;
          break;
        }
    }
    return Status::Error(kErrFail, "The file is damaged: " + map + ", one of table '" + t.name +
                                       "''s, is also named by " + Claimant(other) + "; it was left as it was.");
  }
  if (Status s = CheckClaim(m.ref.page, kClaimMapRows, map + ", one of table '" + t.name + "''s,"); !s) return s;
  for (uint32_t p : m.bitmap_pages) {
    if (p == 0) continue;
    const std::string listed =
        "page " + std::to_string(p) + ", which table '" + t.name + "' lists among its usage-map pages";
    if (Status s = CheckClaim(p, t.def.tdef_page, listed); !s) return s;
  }
  return {};
}

std::string DatabaseWriter::Claimant(uint32_t claim) const {
  if (claim == kClaimGlobalMap) return "the global usage map";
  if (claim == kClaimMapRows) return "the usage maps of a table";
  for (const CatalogEntry& e : db_->catalog())
    if (e.type == kObjectTable && uint32_t(e.id) == claim) return "table '" + e.name + "'";
  return "the table defined at page " + std::to_string(claim);
}

// --- usage-map rows -----------------------------------------------------------

// A map's pages; a page the file does not have is damage (the file was cut
// short, or the map is broken), as is a reference to a page that is no
// bitmap page.
Status LoadMap(WriterPages& store, RowRef ref, PageSet* pages, size_t* length,
               std::vector<uint32_t>* bitmap_pages) {
  const uint32_t count = store.page_count();
  auto beyond = [&](uint64_t p) {
    return Status::Error(kErrFail, "a usage map names page " + std::to_string(p) + ", but the file has " +
                                       std::to_string(count) + " pages.");
  };
  if (ref.page >= count) return beyond(ref.page);
  uint8_t page[kJet4PageSize];
  if (Status s = store.Read(ref.page, page); !s) return s;
  uint16_t start, end, flags;
  if (page[0] != kPageData || !SlotSpan(page, ref.row, &start, &end, &flags) || end - start < 5)
    return Status::Error(kErrFail, "the usage map at page " + std::to_string(ref.page) + ", row " +
                                       std::to_string(ref.row) + ", is damaged.");
  const uint8_t* row = page + start;
  *length = end - start;
  pages->clear();
  bitmap_pages->clear();
  if (row[0] == 0) {
    const uint64_t first = Get32(row + 1);
    for (size_t i = 0; i < (*length - 5) * 8; ++i) {
      if (!((row[5 + i / 8] >> (i % 8)) & 1)) continue;
      if (first + i >= count) return beyond(first + i);
      pages->insert(uint32_t(first + i));
    }
  } else if (row[0] == 1) {
    uint8_t map[kJet4PageSize];
    for (size_t j = 0; 1 + 4 * j + 4 <= *length; ++j) {
      uint32_t mp = Get32(row + 1 + 4 * j);
      bitmap_pages->push_back(mp);
      if (mp == 0) continue;
      if (mp >= count) return beyond(mp);
      if (Status s = store.Read(mp, map); !s) return s;
      if (map[0] != kPageUsageBitmap)
        return Status::Error(kErrFail, "a usage map refers to page " + std::to_string(mp) +
                                           " for its bitmap, which is no usage-map page.");
      for (size_t i = 0; i < kBitmapPageBits; ++i) {
        if (!((map[4 + i / 8] >> (i % 8)) & 1)) continue;
        if (j * kBitmapPageBits + i >= count) return beyond(j * kBitmapPageBits + i);
        pages->insert(uint32_t(j * kBitmapPageBits + i));
      }
    }
  } else {
    return Status::Error(kErrFail, "the usage map at page " + std::to_string(ref.page) + ", row " +
                                       std::to_string(ref.row) + ", is of an unknown type.");
  }
  return {};
}

// Writes a map back into its row (same length): inline when the pages fit
// one window, else as references to bitmap pages.
Status SaveMap(WriterPages& store, WriterMapRow& m, const std::function<Status(uint32_t*)>& allocate,
               const std::function<Status(uint32_t)>& free_page) {
  if (!m.dirty || m.ref.null()) return {};
  std::string row(m.length, '\0');
  const size_t window = (m.length - 5) * 8;
  uint32_t first = m.pages.empty() ? 0 : (*m.pages.begin() & ~7u);
  if (!m.pages.empty() && *m.pages.rbegin() - first < window && m.pages.size() <= window) {
    if (*m.pages.rbegin() < window) first = 0;
    Put32(reinterpret_cast<uint8_t*>(row.data()) + 1, first);
    for (uint32_t p : m.pages) row[5 + (p - first) / 8] = char(uint8_t(row[5 + (p - first) / 8]) | (1u << ((p - first) % 8)));
    for (uint32_t bp : m.bitmap_pages)
      if (bp)
        if (Status s = free_page(bp); !s) return s;
    m.bitmap_pages.clear();
  } else if (m.pages.empty()) {
    for (uint32_t bp : m.bitmap_pages)
      if (bp)
        if (Status s = free_page(bp); !s) return s;
    m.bitmap_pages.clear();
  } else {
    const size_t slots = (m.length - 1) / 4;
    m.bitmap_pages.resize(slots, 0);
    row[0] = 1;
    std::map<size_t, std::vector<uint8_t>> maps;
    for (uint32_t p : m.pages) {
      size_t j = p / kBitmapPageBits;
      if (j >= slots) return Status::Error(kErrFail, "A usage map cannot hold page " + std::to_string(p) + ".");
      auto& bits = maps[j];
      if (bits.empty()) {
        bits.assign(kJet4PageSize, 0);
        bits[0] = kPageUsageBitmap;
        bits[1] = 0x01;
      }
      size_t i = p % kBitmapPageBits;
      bits[4 + i / 8] = uint8_t(bits[4 + i / 8] | (1u << (i % 8)));
    }
    for (size_t j = 0; j < slots; ++j) {
      auto it = maps.find(j);
      if (it == maps.end()) {
        if (m.bitmap_pages[j])
          if (Status s = free_page(m.bitmap_pages[j]); !s) return s;
        m.bitmap_pages[j] = 0;
        continue;
      }
      if (!m.bitmap_pages[j])
        if (Status s = allocate(&m.bitmap_pages[j]); !s) return s;
      if (Status s = store.Write(m.bitmap_pages[j], it->second.data()); !s) return s;
      Put32(reinterpret_cast<uint8_t*>(row.data()) + 1 + 4 * j, m.bitmap_pages[j]);
    }
  }
  uint8_t page[kJet4PageSize];
  if (Status s = store.Read(m.ref.page, page); !s) return s;
  uint16_t start, end, flags;
  if (!SlotSpan(page, m.ref.row, &start, &end, &flags) || size_t(end - start) != m.length)
    return Status::Error(kErrFail, "Usage map row moved while it was being changed.");
  std::memcpy(page + start, row.data(), row.size());
  m.dirty = false;
  return store.Write(m.ref.page, page);
}

Status DatabaseWriter::NewMapRow(TableState& t, const std::vector<uint32_t>& pages, RowRef* ref) {
  std::string row = InlineUsageMap(0, {});
  if (!pages.empty()) {
    uint32_t lo = *std::min_element(pages.begin(), pages.end());
    uint32_t first = lo < kInlineMapBitmapBytes * 8 ? 0 : (lo & ~7u);
    row = InlineUsageMap(first, pages);
  }
  // Room on the page of the table's own maps?
  if (!t.def.owned_map.null()) {
    if (Status s = CheckClaim(t.def.owned_map.page, kClaimMapRows,
                              "page " + std::to_string(t.def.owned_map.page) + ", where table '" + t.name +
                                  "' keeps its usage maps");
        !s)
      return s;
    uint8_t page[kJet4PageSize];
    if (Status s = store_->Read(t.def.owned_map.page, page); !s) return s;
    DataPageBuilder b(0);
    if (Status s = DataPageBuilder::FromPage(page, &b); !s) return s;
    int slot = b.AddRow(row);
    if (slot >= 0) {
      *ref = RowRef{t.def.owned_map.page, uint8_t(slot)};
      return store_->Write(ref->page, b.data());
    }
  }
  uint32_t p = 0;
  if (Status s = AllocatePage(&p); !s) return s;
  DataPageBuilder b(0);
  int slot = b.AddRow(row);
  *ref = RowRef{p, uint8_t(slot)};
  return store_->Write(p, b.data());
}

// Removes a usage map of a table that goes, or of its index: the row is
// marked deleted, the bitmap pages it refers to are freed, and so is its
// page once no map is left there.
Status DatabaseWriter::DropMapRow(const TableState& t, RowRef ref) {
  if (ref.null()) return {};
  WriterMapRow row;
  row.ref = ref;
  if (Status s = CheckMapClaim(t, row); !s) return s;
  freed_maps_.push_back(MapKey(ref));
  PageSet pages;
  std::vector<uint32_t> bitmap_pages;
  size_t length = 0;
  if (Status s = LoadMap(*store_, ref, &pages, &length, &bitmap_pages); !s)
    return Status::Error(kErrFail, "The file is damaged: " + s.description());
  for (uint32_t bp : bitmap_pages)
    if (bp)
      if (Status s = ReleasePage(bp, PageUse::kMapBitmap, t.def.tdef_page, t.name); !s) return s;
  uint8_t page[kJet4PageSize];
  if (Status s = store_->Read(ref.page, page); !s) return s;
  if (Get32(page + 4) != 0)
    return Status::Error(kErrFail, "The file is damaged: a usage map of table '" + t.name + "' lies on " +
                                       DescribePage(page, db_->catalog()) + " (page " + std::to_string(ref.page) +
                                       "); it was left as it was.");
  if (Status s = DeleteRowOnPage(page, ref.row); !s) return s;
  if (Status s = store_->Write(ref.page, page); !s) return s;
  for (uint16_t i = 0; i < Get16(page + 12); ++i)
    if (!(Get16(page + 14 + 2 * i) & kRowDeleted)) return {};
  return ReleasePage(ref.page, PageUse::kMapRows, t.def.tdef_page, t.name);
}

std::function<Status(uint32_t)> DatabaseWriter::MapPageFreer(const TableState& t) {
  return [this, &t](uint32_t p) { return ReleasePage(p, PageUse::kMapBitmap, t.def.tdef_page, t.name); };
}

}  // namespace quillory::jet

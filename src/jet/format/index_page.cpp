/*
 * Decodes index pages and lists a whole index in key order. ParseIndexPage turns one page into
 * entries with their full keys, restoring the prefix that later entries leave out.
 * ReadIndexEntries uses it to go down from the root to the leftmost leaf and then follows the next
 * links, collecting the leaf entries.
 */
#include "jet/format/index_page.h"

#include <algorithm>
#include <set>

#include "jet/format/coding.h"

namespace quillory::jet {

namespace {
Status Damaged(const char* what) {
  return Status::Error(kErrFail, std::string("Unrecognized database format: damaged index (") + what + ").");
}
uint32_t Be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | Be24(p + 1); }
}  // namespace

Status ParseIndexPage(const uint8_t* page, uint32_t page_size, JetVersion v, IndexPage* out) {
  const IndexPageLayout& at = v == JetVersion::kJet3 ? kJet3IndexLayout : kJet4IndexLayout;
  // Past this check the fixed fields and the bitmap, which all lie before the entries, are within
  // the page.
  if (page == nullptr || page_size <= at.entries) return Damaged("a short page");
  IndexPage ip;
  ip.type = page[0];
  if (ip.type != kPageIndexNode && ip.type != kPageIndexLeaf) return Damaged("not an index page");
  ip.owner = Get32(page + 4);
  ip.prev = Get32(page + at.prev);
  ip.next = Get32(page + at.next);
  ip.tail = Get32(page + at.tail);
  const uint32_t prefix = Get16(page + at.prefix);
  // The row takes 4 bytes, and a node entry has 4 more for the child page.
  const uint32_t trailer = ip.type == kPageIndexNode ? 8 : 4;
  // The scan must stay inside both the page and the bitmap. For Jet 4 with 4096-byte pages that is
  // the smaller of 3616 and 453 * 8 - 1 = 3623.
  const uint32_t room = std::min(page_size - at.entries, (at.entries - at.bitmap) * 8 - 1);
  std::string first;
  uint32_t start = 0;
  for (uint32_t i = 1; i <= room; ++i) {
    const uint32_t bit = i;  // entry ends i bytes after the start of the entries
    // Each set bit closes an entry that began where the last one ended. With bits 7 and 19 set,
    // the first entry has 7 bytes and the second 12; a prefix of 3 makes the second 15 bytes long.
    if (!(page[at.bitmap + bit / 8] & (1u << (bit % 8)))) continue;
    const uint8_t* e = page + at.entries + start;
    uint32_t len = i - start;
    std::string bytes;
    if (ip.entries.empty()) {
      bytes.assign(reinterpret_cast<const char*>(e), len);
      if (prefix > bytes.size()) return Damaged("prefix longer than the first entry");
      first = bytes;
    } else {
      bytes = first.substr(0, prefix) + std::string(reinterpret_cast<const char*>(e), len);
    }
    // Keeps the unsigned subtraction for key_len from wrapping around.
    if (bytes.size() < trailer) return Damaged("entry shorter than its row pointer");
    IndexEntry entry;
    size_t key_len = bytes.size() - trailer;
    const uint8_t* t = reinterpret_cast<const uint8_t*>(bytes.data()) + key_len;
    entry.row = RowRef{Be24(t), t[3]};
    if (ip.type == kPageIndexNode) entry.child = Be32(t + 4);
    entry.key = bytes.substr(0, key_len);
    ip.entries.push_back(std::move(entry));
    start = i;
  }
  *out = std::move(ip);
  return Status();
}

Status ReadIndexEntries(Pager& pager, JetVersion v, const RealIndex& index, std::vector<IndexEntry>* out) {
  out->clear();
  std::set<uint32_t> visited;
  uint32_t page_no = index.root_page;
  IndexPage ip;
  // Down the leftmost path.
  for (;;) {
    // The set serves both loops, so no page is read twice and damaged links cannot keep the walk
    // going forever.
    if (!visited.insert(page_no).second) return Damaged("a loop in the tree");
    PageRef page;
    Status s = pager.Read(page_no, &page);
    if (!s.ok()) return s;
    s = ParseIndexPage(page->data(), uint32_t(page->size()), v, &ip);
    if (!s.ok()) return s;
    if (ip.type == kPageIndexLeaf) break;
    // The first child holds the lowest keys. A node without entries can still lead on through its
    // tail page.
    if (!ip.entries.empty()) page_no = ip.entries.front().child;
    else if (ip.tail) page_no = ip.tail;
    else return Damaged("an empty node page");
  }
  // Along the leaves.
  for (;;) {
    // The entries are moved out, which leaves ip.next intact for the step to the following leaf.
    for (IndexEntry& e : ip.entries) out->push_back(std::move(e));
    if (ip.next == 0) break;
    page_no = ip.next;
    if (!visited.insert(page_no).second) return Damaged("a loop in the leaf chain");
    PageRef page;
    Status s = pager.Read(page_no, &page);
    if (!s.ok()) return s;
    s = ParseIndexPage(page->data(), uint32_t(page->size()), v, &ip);
    if (!s.ok()) return s;
    if (ip.type != kPageIndexLeaf) return Damaged("a node page in the leaf chain");
  }
  return Status();
}

}  // namespace quillory::jet

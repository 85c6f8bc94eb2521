/*
 * Turns one Jet SQL statement into an SqlStatement in two passes. The Lexer splits the whole text
 * into tokens that remember their byte range in it, and the Parser then walks them with a single
 * cursor, choosing the statement by its leading words. The result is filled while the text is
 * read, so after an error it may be partly set and just the returned Status counts. The Parser
 * keeps a view of the same text the tokens came from, because a DEFAULT expression is copied out
 * of it by position rather than rebuilt from tokens.
 */
#include "jet/write/jet_sql.h"

#include "jet/format/text.h"

#include <cctype>
#include <optional>

namespace quillory::jet {
namespace {

// kWord and kName both serve as names, but keywords are matched against kWord alone, so a
// bracketed name such as [table] is never taken for a keyword. The Lexer puts out no kEnd; it is
// what Parser::Peek gives past the last token.
enum class Tok { kEnd, kWord, kName, kNumber, kPunct, kString };

struct Token {
  Tok kind = Tok::kEnd;
  // word (as written), bracketed name (without brackets), digits,
  // punctuation, or a quoted text with its quotes
  std::string text;
  // Byte offset of the token's first byte, a bracket or quote included; TakeExpression cuts the
  // source between the pos of one token and the end of another.
  size_t pos = 0;
  size_t end = 0;  // just past the token in the statement
};

// Folds case for comparing keywords and names. The cast matters: std::tolower is undefined for a
// negative char, which a UTF-8 byte from 0x80 up is where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Lexer {
 public:
  explicit Lexer(std::string_view sql) : sql_(sql) {}

  // Splits the whole statement; false on an unterminated bracket or quote.
  bool Run(std::vector<Token>* out) {
    size_t i = 0;
    while (true) {
      while (i < sql_.size() && std::isspace(static_cast<unsigned char>(sql_[i]))) ++i;
      if (i >= sql_.size()) break;
      char c = sql_[i];
      Token t;
      t.pos = i;
      // A name runs to the next closing bracket, with no escape for one inside, and text leaves
      // the brackets out: [a b] gives a b, while pos and end still cover all five bytes.
      if (c == '[') {
        size_t end = sql_.find(']', i + 1);
        if (end == std::string_view::npos) return false;
        t.kind = Tok::kName;
        t.text = std::string(sql_.substr(i + 1, end - i - 1));
        i = end + 1;
      } else if (c == '\'' || c == '"') {
        // A doubled quote stands for one inside the text.
        size_t j = i + 1;
        // Finds the closing quote by skipping pairs: in 'a''b' the search from offset 1 stops at
        // 2, sees another quote at 3 and resumes at 4, then stops at 5, which ends the token. The
        // other quote character has no meaning inside.
        while (true) {
          j = sql_.find(c, j);
          if (j == std::string_view::npos) return false;
          if (j + 1 < sql_.size() && sql_[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        t.kind = Tok::kString;
        t.text = std::string(sql_.substr(i, j + 1 - i));
        i = j + 1;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        size_t j = i;
        while (j < sql_.size() && std::isdigit(static_cast<unsigned char>(sql_[j]))) ++j;
        t.kind = Tok::kNumber;
        t.text = std::string(sql_.substr(i, j - i));
        i = j;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
        size_t j = i;
        while (j < sql_.size() && (std::isalnum(static_cast<unsigned char>(sql_[j])) || sql_[j] == '_' ||
                                   static_cast<unsigned char>(sql_[j]) >= 0x80))
          ++j;
        t.kind = Tok::kWord;
        t.text = std::string(sql_.substr(i, j - i));
        i = j;
      } else {
        t.kind = Tok::kPunct;
        t.text = std::string(1, c);
        ++i;
      }
      t.end = i;
      out->push_back(std::move(t));
    }
    return true;
  }

 private:
  std::string_view sql_;
};

Status SyntaxError(const std::string& what) { return Status::Error(kErrInCommand, what); }

// Length in UTF-16 units, as Jet counts: characters beyond U+FFFF count twice.
size_t Utf16Length(std::string_view s) {
  // Counts lead bytes and skips continuation bytes (10xxxxxx). A lead byte of 0xF0 or more starts
  // a four-byte sequence, which is a surrogate pair in UTF-16: a two-byte letter adds 1, a
  // four-byte character 2. The count holds for valid UTF-8, which ParseJetSql checks first.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  return n;
}

// Jet's object-naming rules: at most 64 characters; no period, exclamation
// mark, accent grave, brackets or control characters; no leading blank.
Status CheckName(const std::string& name) {
  // An empty name fails before front() is reached. The tests below go byte by byte, which works
  // because no byte of a multi-byte UTF-8 sequence is below 0x80.
  bool ok = !name.empty() && Utf16Length(name) <= size_t(kMaxNameChars) && name.front() != ' ';
  for (unsigned char c : name) {
    if (c < 0x20 || c == '.' || c == '!' || c == '`' || c == '[' || c == ']') ok = false;
  }
  if (!ok) {
    return SyntaxError("'" + name +
                       "' is not a valid name. Make sure that it does not include invalid characters or "
                       "punctuation and that it is not too long.");
  }
  return {};
}

// EatWord, EatPunct, TakeName and TakeNumber move the cursor just when the token fits and
// otherwise leave it in place, so alternatives can be tried in turn. There is no going back: a
// rule that has consumed several tokens and then fails ends the whole parse.
class Parser {
 public:
  Parser(std::string_view sql, std::vector<Token> tokens) : sql_(sql), toks_(std::move(tokens)) {}

  Status Parse(SqlStatement* out) {
    if (PeekWord("create")) {
      Next();
      if (PeekWord("table")) {
        Next();
        return CreateTable(out);
      }
      bool unique = false;
      if (PeekWord("unique")) {
        Next();
        unique = true;
      }
      if (PeekWord("index")) {
        Next();
        return CreateIndex(unique, out);
      }
      return SyntaxError("Syntax error in CREATE TABLE statement.");
    }
    if (PeekWord("drop")) {
      Next();
      if (!EatWord("table")) return SyntaxError("Syntax error in DROP TABLE or DROP INDEX.");
      out->kind = SqlKind::kDropTable;
      if (!TakeName(&out->table) || !AtEnd()) return SyntaxError("Syntax error in DROP TABLE or DROP INDEX.");
      return {};
    }
    if (PeekWord("alter")) {
      Next();
      const char* err = "Syntax error in ALTER TABLE statement.";
      out->kind = SqlKind::kDropConstraint;
      if (!EatWord("table") || !TakeName(&out->table) || !EatWord("drop") || !EatWord("constraint") ||
          !TakeName(&out->constraint) || !AtEnd())
        return SyntaxError(err);
      return {};
    }
    if (PeekWord("delete")) {
      Next();
      out->kind = SqlKind::kDeleteAll;
      EatPunct("*");
      if (!EatWord("from") || !TakeName(&out->table) || !AtEnd())
        return SyntaxError("Syntax error in DELETE statement.");
      return {};
    }
    if (PeekWord("select")) {
      Next();
      return Select(out);
    }
    return SyntaxError(
        "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'.");
  }

 private:
  // Past the last token this gives a shared kEnd token instead of reading outside the vector, so
  // callers may look ahead at the end of the statement without a check of their own.
  const Token& Peek(size_t ahead = 0) const {
    static const Token kEnd;
    return pos_ + ahead < toks_.size() ? toks_[pos_ + ahead] : kEnd;
  }
  void Next() { ++pos_; }
  bool PeekWord(const char* w, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kWord && Lower(Peek(ahead).text) == w;
  }
  bool EatWord(const char* w) {
    if (!PeekWord(w)) return false;
    Next();
    return true;
  }
  bool PeekPunct(const char* p) const { return Peek().kind == Tok::kPunct && Peek().text == p; }
  bool EatPunct(const char* p) {
    if (!PeekPunct(p)) return false;
    Next();
    return true;
  }
  // A statement may end with one semicolon.
  bool AtEnd() {
    EatPunct(";");
    return Peek().kind == Tok::kEnd;
  }
  bool TakeName(std::string* name) {
    if (Peek().kind != Tok::kName && Peek().kind != Tok::kWord) return false;
    *name = Peek().text;
    Next();
    return true;
  }
  // More than nine digits are not converted, so std::stol can't overflow even where long has 32
  // bits. The value 999999999 used instead exceeds the limits on size, precision and scale in
  // ParseType, so such a number ends in an error there.
  bool TakeNumber(long* value) {
    if (Peek().kind != Tok::kNumber) return false;
    const std::string& t = Peek().text;
    *value = t.size() > 9 ? 999999999L : std::stol(t);
    Next();
    return true;
  }

  Status CreateTable(SqlStatement* out) {
    const Status syntax = SyntaxError("Syntax error in CREATE TABLE statement.");
    out->kind = SqlKind::kCreateTable;
    if (!TakeName(&out->table) || !EatPunct("(")) return syntax;
    if (Status s = CheckName(out->table); !s) return s;
    while (true) {
      // A plain word CONSTRAINT starts the key clause, so a column of that name must be written in
      // brackets. A key name already stored means a second clause, which is refused; this also
      // means that IndexColumns starts from an empty list.
      if (PeekWord("constraint")) {
        Next();
        if (!out->primary_key_name.empty()) return syntax;
        if (!TakeName(&out->primary_key_name) || !EatWord("primary") || !EatWord("key")) return syntax;
        if (!IndexColumns(&out->primary_key)) return syntax;
      } else {
        SqlColumn col;
        if (!TakeName(&col.name)) return syntax;
        if (Status s = ParseType(&col); !s) return s;
        if (Status s = CheckName(col.name); !s) return s;
        for (const SqlColumn& other : out->columns) {
          if (Lower(other.name) == Lower(col.name)) return SyntaxError("Field '" + col.name + "' already exists.");
        }
        out->columns.push_back(std::move(col));
      }
      if (EatPunct(",")) continue;
      if (EatPunct(")")) break;
      return syntax;
    }
    if (!AtEnd() || out->columns.empty()) return syntax;
    if (out->columns.size() > size_t(kMaxTableColumns)) return SyntaxError("Too many fields defined.");
    // Checked after the whole list is read, so the CONSTRAINT clause may stand before the columns
    // it names.
    for (const SqlIndexColumn& k : out->primary_key) {
      bool found = false;
      for (const SqlColumn& c : out->columns) found = found || Lower(c.name) == Lower(k.name);
      if (!found) return SyntaxError("Column '" + k.name + "' in the primary key does not exist.");
    }
    return {};
  }

  // Type name, optional size, optional NOT NULL.
  Status ParseType(SqlColumn* col) {
    const Status field_syntax = SyntaxError("Syntax error in field definition.");
    if (Peek().kind != Tok::kWord) return field_syntax;
    std::string t = Lower(Peek().text);
    Next();
    // Multi-word synonyms.
    if (t == "double" && PeekWord("precision")) Next();
    if ((t == "character" || t == "char") && PeekWord("varying")) {
      Next();
      t = "varchar";
    }
    if (t == "national") {
      if (!EatWord("char") && !EatWord("character")) return field_syntax;
      t = EatWord("varying") ? "varchar" : "char";
    }

    std::optional<long> size, second;
    if (EatPunct("(")) {
      long n = 0;
      if (!TakeNumber(&n)) return field_syntax;
      size = n;
      if (EatPunct(",")) {
        long m = 0;
        if (!TakeNumber(&m)) return field_syntax;
        second = m;
      }
      if (!EatPunct(")")) return field_syntax;
    }
    auto no_size = [&]() { return !size.has_value(); };

    // Must come before the text group, which also lists text: without a size the type is Memo,
    // with one, as in text(50), it falls through to Text.
    if (t == "text" && no_size()) {
      col->type = ColumnType::kMemo;  // TEXT without a size is a long text
    } else if (t == "varchar" || t == "char" || t == "character" || t == "text" || t == "string" ||
               t == "alphanumeric" || t == "nvarchar" || t == "nchar" || t == "varcharacter") {
      col->type = ColumnType::kText;
      // Fixed length needs both a CHAR name and a written size; a bare char is a varying text of
      // 255 characters.
      col->fixed_length = (t == "char" || t == "character" || t == "nchar") && size.has_value();
      if (second) return field_syntax;
      long n = size.value_or(kMaxTextChars);
      if (n > kMaxTextChars) return SyntaxError("Size of field '" + col->name + "' is too long.");
      if (n < 1) return field_syntax;
      col->size = uint16_t(n);
    } else if (t == "binary" || t == "varbinary") {
      col->type = ColumnType::kBinary;
      col->fixed_length = t == "binary" && size.has_value();
      if (second) return field_syntax;
      long n = size.value_or(kMaxBinaryBytes);
      if (n > kMaxBinaryBytes) return SyntaxError("Size of field '" + col->name + "' is too long.");
      if (n < 1) return field_syntax;
      col->size = uint16_t(n);
    } else if (t == "decimal" || t == "numeric" || t == "dec") {
      col->type = ColumnType::kDecimal;
      // A bare decimal means precision 18 and scale 0; decimal(10) is 10 and 0. The scale may
      // equal the precision but not exceed it, so decimal(4,4) passes and decimal(4,5) is refused.
      long p = size.value_or(18), s = second.value_or(0);
      if (p < 1 || p > 28) return SyntaxError("Invalid precision for decimal data type.");
      if (s < 0 || s > p) return SyntaxError("Invalid scale for decimal data type.");
      col->precision = uint8_t(p);
      col->scale = uint8_t(s);
    } else {
      if (size) return field_syntax;
      struct Plain {
        const char* name;
        ColumnType type;
        bool autonumber;
      };
      // The names are in lower case to match t. Both integer and int give the 32-bit Long, while
      // smallint and short give Integer; the autonumber flag is what sets counter and identity
      // apart from long.
      static const Plain kPlain[] = {
          {"integer", ColumnType::kLong, false},      {"int", ColumnType::kLong, false},
          {"long", ColumnType::kLong, false},         {"integer4", ColumnType::kLong, false},
          {"smallint", ColumnType::kInteger, false},  {"short", ColumnType::kInteger, false},
          {"integer2", ColumnType::kInteger, false},  {"byte", ColumnType::kByte, false},
          {"tinyint", ColumnType::kByte, false},      {"integer1", ColumnType::kByte, false},
          {"identity", ColumnType::kLong, true},      {"counter", ColumnType::kLong, true},
          {"autoincrement", ColumnType::kLong, true}, {"number", ColumnType::kDouble, false},
          {"double", ColumnType::kDouble, false},     {"float", ColumnType::kDouble, false},
          {"float8", ColumnType::kDouble, false},     {"ieeedouble", ColumnType::kDouble, false},
          {"real", ColumnType::kSingle, false},       {"single", ColumnType::kSingle, false},
          {"float4", ColumnType::kSingle, false},     {"ieeesingle", ColumnType::kSingle, false},
          {"money", ColumnType::kCurrency, false},    {"currency", ColumnType::kCurrency, false},
          {"datetime", ColumnType::kDateTime, false}, {"date", ColumnType::kDateTime, false},
          {"time", ColumnType::kDateTime, false},     {"timestamp", ColumnType::kDateTime, false},
          {"bit", ColumnType::kBoolean, false},       {"logical", ColumnType::kBoolean, false},
          {"logical1", ColumnType::kBoolean, false},  {"yesno", ColumnType::kBoolean, false},
          {"memo", ColumnType::kMemo, false},         {"longtext", ColumnType::kMemo, false},
          {"longchar", ColumnType::kMemo, false},     {"note", ColumnType::kMemo, false},
          {"ntext", ColumnType::kMemo, false},        {"longbinary", ColumnType::kOle, false},
          {"image", ColumnType::kOle, false},         {"general", ColumnType::kOle, false},
          {"oleobject", ColumnType::kOle, false},     {"uniqueidentifier", ColumnType::kGuid, false},
          {"guid", ColumnType::kGuid, false},
      };
      const Plain* found = nullptr;
      for (const Plain& p : kPlain)
        if (t == p.name) found = &p;
      if (!found) return field_syntax;
      col->type = found->type;
      col->autonumber = found->autonumber;
    }
    // Column options, in any order: NOT NULL, NULL, DEFAULT expression.
    bool seen_null = false, seen_default = false;
    // Options repeat until a token that is none of them, which is left for CreateTable to accept
    // as a comma or closing parenthesis. NULL and NOT NULL share one flag, so just one of the two
    // may appear, once.
    while (true) {
      if (PeekWord("not") || PeekWord("null")) {
        if (seen_null) return field_syntax;
        seen_null = true;
        if (EatWord("not")) {
          if (!EatWord("null")) return field_syntax;
          col->not_null = true;
        } else {
          Next();
        }
      } else if (PeekWord("default")) {
        if (seen_default) return field_syntax;
        seen_default = true;
        Next();
        if (!TakeExpression(&col->default_value)) return field_syntax;
      } else {
        return {};
      }
    }
  }

  // The text of an expression as written: the tokens up to a comma or a
  // closing parenthesis outside parentheses, or a NOT / NULL / DEFAULT word
  // there.
  bool TakeExpression(std::string* out) {
    size_t start = Peek().pos, end = start;
    int depth = 0;
    while (Peek().kind != Tok::kEnd) {
      const Token& t = Peek();
      // In DEFAULT f(1,2) NOT NULL the comma is at depth 1 and is kept, and the copy ends after
      // the closing parenthesis. A closing parenthesis at depth 0 belongs to the column list and
      // stops the loop, so depth never goes below 0. A comma inside quotes is part of a string
      // token and is not seen here.
      if (depth == 0 && t.kind == Tok::kPunct && (t.text == "," || t.text == ")")) break;
      if (depth == 0 && t.kind == Tok::kWord && (Lower(t.text) == "not" || Lower(t.text) == "null" || Lower(t.text) == "default"))
        break;
      if (t.kind == Tok::kPunct && t.text == "(") ++depth;
      if (t.kind == Tok::kPunct && t.text == ")") --depth;
      end = t.end;
      Next();
    }
    // Refuses an expression with nothing in it and one whose parentheses are still open when the
    // statement ends.
    if (end == start || depth != 0) return false;
    *out = std::string(sql_.substr(start, end - start));
    return true;
  }

  // "(" name [ASC|DESC] {"," ...} ")"
  bool IndexColumns(std::vector<SqlIndexColumn>* cols) {
    if (!EatPunct("(")) return false;
    do {
      SqlIndexColumn c;
      if (!TakeName(&c.name)) return false;
      if (EatWord("desc")) {
        c.ascending = false;
      } else {
        EatWord("asc");
      }
      for (const SqlIndexColumn& other : *cols)
        if (Lower(other.name) == Lower(c.name)) return false;
      cols->push_back(std::move(c));
    } while (EatPunct(","));
    return EatPunct(")") && cols->size() <= size_t(kMaxIndexColumns);
  }

  Status CreateIndex(bool unique, SqlStatement* out) {
    const Status syntax = SyntaxError("Syntax error in CREATE INDEX statement.");
    out->kind = SqlKind::kCreateIndex;
    out->unique = unique;
    if (!TakeName(&out->index_name) || !EatWord("on") || !TakeName(&out->table)) return syntax;
    if (!IndexColumns(&out->index_columns)) return syntax;
    if (EatWord("with")) {
      // Options follow each other without commas, and at least one must stand after WITH. PRIMARY
      // is complete by itself; DISALLOW and IGNORE need NULL behind them.
      do {
        if (EatWord("primary")) {
          out->primary = true;
        } else if (EatWord("disallow")) {
          if (!EatWord("null")) return syntax;
          out->disallow_null = true;
        } else if (EatWord("ignore")) {
          if (!EatWord("null")) return syntax;
          out->ignore_null = true;
        } else {
          return syntax;
        }
      } while (PeekWord("primary") || PeekWord("disallow") || PeekWord("ignore"));
    }
    if (!AtEnd()) return syntax;
    return CheckName(out->index_name);
  }

  Status Select(SqlStatement* out) {
    const Status syntax = SyntaxError("Syntax error in FROM clause.");
    out->kind = SqlKind::kSelect;
    if (EatPunct("*")) {
      out->select_all = true;
    } else if (PeekWord("count") && Peek(1).kind == Tok::kPunct && Peek(1).text == "(") {
      Next();
      Next();
      if (!EatPunct("*") || !EatPunct(")")) return SyntaxError("Syntax error in query expression 'count('.");
      out->select_count = true;
      if (EatWord("as") && !TakeName(&out->count_alias)) return syntax;
    } else {
      do {
        std::string name;
        // A plain word FROM is refused as a column, which catches SELECT FROM t and SELECT a, FROM
        // t; a column of that name needs brackets.
        if (PeekWord("from") || !TakeName(&name)) return SyntaxError("The SELECT statement includes a reserved word or an argument name that is misspelled or missing, or the punctuation is incorrect.");
        out->select_columns.push_back(std::move(name));
      } while (EatPunct(","));
    }
    if (!EatWord("from") || !TakeName(&out->table) || !AtEnd()) return syntax;
    return {};
  }

  std::string_view sql_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

}  // namespace

// Resets the result first, so nothing of an earlier statement remains. UTF-8 is checked before the
// split because Utf16Length relies on it.
Status ParseJetSql(std::string_view sql, SqlStatement* out) {
  *out = SqlStatement();
  if (!IsValidUtf8(sql)) return SyntaxError("The statement is not valid UTF-8 text.");
  std::vector<Token> tokens;
  if (!Lexer(sql).Run(&tokens)) {
    // Run does not say which delimiter was left open. If nothing closes the last opening bracket,
    // the message quotes the text from that bracket on; otherwise an open quote is reported with
    // the whole statement.
    size_t bracket = sql.rfind('[');
    if (bracket != std::string_view::npos && sql.find(']', bracket) == std::string_view::npos)
      return SyntaxError("Invalid bracketing of name '" + std::string(sql.substr(bracket)) + "'.");
    return SyntaxError("Syntax error in string in query expression '" + std::string(sql) + "'.");
  }
  return Parser(sql, std::move(tokens)).Parse(out);
}

}  // namespace quillory::jet

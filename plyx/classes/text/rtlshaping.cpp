/*
 * Converts one line of text in place, in two passes that work on the same array of records.
 * ShapeLine comes first: it looks each letter up in a table built at compile time and chooses a
 * form from the letters on both sides, still in logical order. Ligatures can shrink the line, so
 * ReorderRuns must be given the count ShapeLine returned. Both passes move whole TextChar records,
 * so whatever else a record holds travels with its code.
 */
#include "plyx/classes/text/rtlshaping.h"

#include "plyx/classes/text/linebreak.h"

namespace plyx::RtlShaping {
namespace {

struct Forms {
  uint16_t letter;
  uint16_t isolated, final, initial, medial;  // 0: no such form
};

// The letters in presentation-forms order: letters with two forms take
// isolated and final, the others all four, from U+FE81 on.
constexpr uint16_t kTwoForms[] = {0x0622, 0x0623, 0x0624, 0x0625, 0x0627, 0x0629,
                                  0x062F, 0x0630, 0x0631, 0x0632, 0x0648, 0x0649};
constexpr bool HasTwoForms(uint16_t c) {
  for (uint16_t t : kTwoForms)
    if (t == c) return true;
  return false;
}

struct FormTable {
  Forms entries[39];
};

// Codes are handed out by a running counter, so the order of the add calls decides every result.
// 0x0622 takes 0xFE81 and 0xFE82, 0x0623 starts at 0xFE83, and 0x0626, the first with four forms,
// takes 0xFE89 to 0xFE8C. Leaving out a letter or a kTwoForms entry would shift all the later
// ones.
constexpr FormTable BuildTable() {
  FormTable t{};
  int n = 0;
  uint16_t next = 0xFE81;
  auto add = [&](uint16_t letter) {
    Forms f{letter, next, static_cast<uint16_t>(next + 1), 0, 0};
    if (HasTwoForms(letter)) {
      next += 2;
    } else {
      f.initial = static_cast<uint16_t>(next + 2);
      f.medial = static_cast<uint16_t>(next + 3);
      next += 4;
    }
    t.entries[n++] = f;
  };
  for (uint16_t c = 0x0622; c <= 0x063A; ++c) add(c);
  for (uint16_t c = 0x0641; c <= 0x064A; ++c) add(c);
  // Tatweel keeps its own code in every slot. The nonzero initial and medial entries still matter,
  // because they make JoinsForward answer true for it.
  t.entries[n++] = Forms{0x0640, 0x0640, 0x0640, 0x0640, 0x0640};
  t.entries[n++] = Forms{0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D};
  t.entries[n++] = Forms{0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91};
  t.entries[n++] = Forms{0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF};
  // Keep the entries sorted by letter for the binary search (tatweel sits
  // between U+063A and U+0641).
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && t.entries[j - 1].letter > t.entries[j].letter; --j) {
      const Forms swap = t.entries[j];
      t.entries[j] = t.entries[j - 1];
      t.entries[j - 1] = swap;
    }
  return t;
}

constexpr FormTable kForms = BuildTable();
// Pins the sorted layout: 25 letters, tatweel at index 25, then ten more ending at 35. Another
// letter means changing the array size, the upper bound in Find and these indexes together.
static_assert(kForms.entries[34 + 1].letter == 0x064A && kForms.entries[0].final == 0xFE82);
static_assert(kForms.entries[38].letter == 0x06CC);

constexpr uint16_t kPunctuation[] = {0x060C, 0x061B, 0x061F, 0x066A, 0x066B,
                                     0x066C, 0x066D, 0x06D4, 0xFD3E, 0xFD3F};

const Forms* Find(uint16_t c) {
  int lo = 0, hi = 38;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (kForms.entries[mid].letter == c) return &kForms.entries[mid];
    if (kForms.entries[mid].letter < c) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

bool IsPunctuation(uint16_t c) {
  int lo = 0, hi = 9;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (kPunctuation[mid] == c) return true;
    if (kPunctuation[mid] < c) lo = mid + 1;
    else hi = mid - 1;
  }
  return false;
}

bool IsMark(uint16_t c) { return c >= 0x064B && c <= 0x065F; }
// The test above 0x20 also rejects 0, which ShapeLine uses for a missing neighbour at either end
// of the line.
bool Joins(uint16_t c) { return c > 0x20 && LineBreak::IsArabic(c) && !IsPunctuation(c); }
// Letters with two forms, and codes absent from the table such as hamza 0x0621, do not connect to
// the letter after them.
bool JoinsForward(uint16_t c) {
  const Forms* f = Find(c);
  return f && f->initial && f->medial;
}
bool IsAlefForLam(uint16_t c) { return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627; }
uint16_t LamAlef(uint16_t alef) {
  switch (alef) {
    case 0x0622: return 0xFEF5;
    case 0x0623: return 0xFEF7;
    case 0x0625: return 0xFEF9;
    default: return 0xFEFB;
  }
}

bool IsNeutral(uint16_t c) {
  return (c >= 1 && c <= 47) || (c >= 58 && c <= 63) || (c >= 91 && c <= 93) || (c >= 123 && c <= 191) ||
         (c >= 0x2013 && c <= 0x266B);
}
// Brackets and ! . ? end a run wherever they stand, but a space or other neutral does so just when
// Arabic follows directly. The space in "ab cd" therefore stays inside the run, and both words are
// reversed as one unit.
bool EndsRun(const TextChar* chars, int32_t count, int32_t i) {
  const uint16_t c = chars[i].code;
  if (LineBreak::IsArabic(c)) return true;
  if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '!' || c == '.' || c == '?')
    return true;
  return (c == ' ' || IsNeutral(c)) && i + 1 < count && LineBreak::IsArabic(chars[i + 1].code);
}

}  // namespace

uint16_t FormOf(uint16_t letter, int32_t form) {
  const Forms* f = Find(letter);
  if (!f) return letter;
  // A zero slot falls back to the letter: 0x0627 has no initial form, so form 2 returns 0x0627
  // itself.
  const uint16_t forms[4] = {f->isolated, f->final, f->initial, f->medial};
  return forms[form & 3] ? forms[form & 3] : letter;
}

int32_t ShapeLine(TextChar* chars, int32_t count) {
  uint16_t previous = 0;  // the last logical letter that is not a combining mark
  int32_t out = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t c = chars[i].code;
    // Output never overtakes input, since out is at most i, so the neighbours read ahead are still
    // unshaped.
    TextChar shaped = chars[i];
    const Forms* f = Find(c);
    if (f) {
      uint16_t next = i + 1 < count ? chars[i + 1].code : 0;
      // A combining mark does not break a connection, so the letter behind it counts as the
      // neighbour.
      if (IsMark(next)) next = i + 2 < count ? chars[i + 2].code : 0;
      const bool prevJoins = Joins(previous);
      const bool prevForward = prevJoins && JoinsForward(previous);
      if (c == 0x0644 && i + 1 < count && IsAlefForLam(chars[i + 1].code)) {
        // The final form of each ligature directly follows its isolated one: 0xFEFB becomes 0xFEFC
        // when the letter before the lam connects forward.
        shaped.code = static_cast<uint16_t>(LamAlef(chars[i + 1].code) + (prevForward ? 1 : 0));
        chars[out++] = shaped;
        // Remembering the alef rather than the lam keeps the next letter from connecting, as alef
        // has no initial or medial form.
        previous = chars[i + 1].code;
        ++i;  // the alef is part of the ligature
        continue;
      }
      const bool nextJoins = Joins(next);
      if (!prevJoins) {
        shaped.code = nextJoins && f->initial ? f->initial : f->isolated;
      } else if (!nextJoins) {
        shaped.code = prevForward ? f->final : f->isolated;
      } else if (prevForward) {
        const uint16_t after = i + 2 < count ? chars[i + 2].code : 0;
        // Yeh takes its final form before a hamza that ends the word, because the hamza does not
        // connect back to it.
        const bool yehBeforeFinalHamza = c == 0x064A && next == 0x0621 && !Joins(after);
        shaped.code = f->medial && !yehBeforeFinalHamza ? f->medial : f->final;
      } else {
        shaped.code = f->initial ? f->initial : f->isolated;
      }
    }
    if (!IsMark(c)) previous = c;
    chars[out++] = shaped;
  }
  return out;
}

void ReorderRuns(TextChar* chars, int32_t count) {
  int32_t i = 0;
  while (i < count) {
    const uint16_t c = chars[i].code;
    if (LineBreak::IsArabic(c) || IsNeutral(c) || c == 0) {
      ++i;
      continue;
    }
    int32_t j = i + 1;
    while (j < count && !EndsRun(chars, count, j)) ++j;
    // Trailing blanks and line ends stay behind the run when it reaches the end of the line;
    // otherwise the reversal would carry them to its front. The first character is always kept.
    int32_t end = j;
    if (j == count)
      while (end > i + 1 && (chars[end - 1].code == ' ' || chars[end - 1].code == 0xA0 ||
                             chars[end - 1].code == 10 || chars[end - 1].code == 13))
        --end;
    for (int32_t a = i, b = end - 1; a < b; ++a, --b) {
      const TextChar swap = chars[a];
      chars[a] = chars[b];
      chars[b] = swap;
    }
    // Continues at j, not end, so trimmed blanks are passed over. j is at least i + 1, which
    // guarantees progress.
    i = j;
  }
}

}  // namespace plyx::RtlShaping

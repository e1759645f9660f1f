// Writes a project shaped like a real site built on one design system, for
// the build benchmarks and the differential check:
//
//   generate_site DIR N [SEED]
//
// DIR/quillmora.json and N templates of about 6 KB under DIR/src, spread over
// 100 folders. The design system is a few hundred declarations (properties
// with the values of its scales) filed under about a hundred contexts (query
// kind, breakpoint, selector suffix), about 6 000 classes in all, the common
// ones used far more often than the rare ones. Every page carries the same
// header, navigation and footer, and about 26 more class attributes: most of
// them the markup of shared components, the rest composed for the page. One
// template in 10 has a marked style block, one in 20 a marked script block.
// The configuration names two breakpoints, one text replacement and one
// custom attribute, which the rules use.
//
// Prints the profile of what it wrote (the classes and declarations as the
// program files them: canonical breakpoint, expanded custom attributes,
// previous-rule references resolved). The same arguments always give the
// same project; QUILLMORA_TIME is never used, so two builds of it give the
// same outputs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- randomness

class Random {
 public:
  // All generation takes its draws from one Random passed by reference. The order of calls
  // therefore fixes the output.
  explicit Random(unsigned seed) : engine_(seed) {}
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(engine_()) / 4294967296.0; }
  // Floor of unit() * n, so 0 to n - 1; below(0) returns 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(unit() * static_cast<double>(n)); }
  // unit() is always below 1, so chance(1) is always true and chance(0) never.
  bool chance(double p) { return unit() < p; }
  // Index into cumulative weights.
  std::size_t weighted(const std::vector<double>& cumulative) {
    // x lies in [0, total). upper_bound returns the first sum strictly above x, so index i wins
    // with probability weight_i / total, and an entry of weight 0 can never win. Example: sums {1,
    // 1.5, 1.83} and x = 1.2 give index 1. The vector must not be empty.
    const double x = unit() * cumulative.back();
    return static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin());
  }

 private:
  std::mt19937 engine_;
};

// Running totals in the form weighted expects. Example: {50, 14, 10} becomes {50, 64, 74}.
std::vector<double> cumulative(const std::vector<double>& weights) {
  std::vector<double> sums;
  double total = 0;
  for (const double w : weights) sums.push_back(total += w);
  return sums;
}

// Weights 1, 1/2, 1/3, ... (the common first, a long tail).
std::vector<double> zipf(std::size_t n) {
  std::vector<double> weights;
  // zipf(3) gives sums {1, 1.5, 1.83}, so index 0 is drawn about 55% of the time.
  for (std::size_t i = 0; i < n; ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  return cumulative(weights);
}

// ------------------------------------------------------------- design system

enum Group : unsigned { kSpace = 1, kLayout = 2, kType = 4, kColor = 8, kEffect = 16, kDecor = 32 };
// A suffix's groups mask is ANDed with a declaration's single group bit, so kAll admits every
// declaration.
constexpr unsigned kAll = kSpace | kLayout | kType | kColor | kEffect | kDecor;

// Properties and the values of the design system's scales ("|"-separated).
struct PropertyScale {
  Group group;
  const char* property;
  // make_declarations splits this at each '|' into one declaration per alternative.
  const char* values;
};

// These macros join adjacent literals into one string: SPACING "|0 auto|auto" is a single list.
#define SPACING "0|4px|8px|12px|16px|24px|32px|48px|64px"
#define PALETTE \
  "#ffffff|#f9fafb|#f3f4f6|#e5e7eb|#9ca3af|#6b7280|#374151|#111827|#2563eb|#1d4ed8|#dc2626|#16a34a|#f59e0b|#7c3aed"
// The order of entries fixes the index of each declaration, which make_contexts, Composer and the
// registry all use.
const PropertyScale kScales[] = {
    {kSpace, "margin", SPACING "|0 auto|auto"},
    {kSpace, "margin-top", SPACING},
    {kSpace, "margin-bottom", SPACING},
    {kSpace, "margin-left", "0|8px|16px|auto"},
    {kSpace, "margin-right", "0|8px|16px|auto"},
    {kSpace, "padding", SPACING "|8px 16px|12px 24px|16px 32px"},
    {kSpace, "padding-top", SPACING},
    {kSpace, "padding-bottom", SPACING},
    {kSpace, "padding-left", "0|8px|16px|24px|32px"},
    {kSpace, "padding-right", "0|8px|16px|24px|32px"},
    {kSpace, "gap", "4px|8px|12px|16px|24px|32px|48px"},
    {kSpace, "row-gap", "8px|16px|24px"},
    {kSpace, "column-gap", "8px|16px|24px"},
    {kColor, "color", PALETTE "|inherit|currentcolor"},
    {kColor, "background-color", PALETTE "|transparent"},
    {kColor, "border-color", "#e5e7eb|#d1d5db|#2563eb|#dc2626"},
    {kColor, "fill", "#2563eb|#111827|currentcolor"},
    {kColor, "background", "none|linear-gradient(90deg,#2563eb,#7c3aed)"},
    {kColor, "background-size", "cover|contain"},
    {kColor, "background-position", "center"},
    {kColor, "background-repeat", "no-repeat"},
    {kType, "font-size", "12px|14px|16px|18px|20px|24px|30px|36px|48px|60px"},
    {kType, "font-weight", "400|500|600|700|800"},
    {kType, "line-height", "1|1.25|1.5|1.625|2"},
    {kType, "letter-spacing", "-.02em|0|.05em|.1em"},
    {kType, "font-family", "system-ui,sans-serif|georgia,serif"},
    {kType, "font-style", "italic|normal"},
    {kType, "text-align", "left|center|right"},
    {kType, "text-transform", "uppercase|none"},
    {kType, "text-decoration", "none|underline"},
    {kType, "text-overflow", "ellipsis"},
    {kType, "white-space", "nowrap|normal"},
    {kType, "word-break", "break-word"},
    {kType, "text-wrap", "balance"},
    {kType, "hyphens", "auto"},
    {kType, "font-variant-numeric", "tabular-nums"},
    {kType, "text-underline-offset", "2px|4px"},
    {kLayout, "display", "block|flex|grid|inline-flex|inline-block|none|contents"},
    {kLayout, "flex-direction", "row|column|row-reverse|column-reverse"},
    {kLayout, "flex-wrap", "wrap|nowrap"},
    {kLayout, "flex", "1|none|0 0 auto|1 1 0%"},
    {kLayout, "align-items", "center|flex-start|flex-end|stretch|baseline"},
    {kLayout, "align-self", "center|flex-start"},
    {kLayout, "justify-content", "center|space-between|flex-start|flex-end|space-around"},
    {kLayout, "justify-items", "center"},
    {kLayout, "grid-template-columns", "1fr|repeat(2,1fr)|repeat(3,1fr)|repeat(4,1fr)|repeat(6,1fr)|2fr 1fr|1fr 2fr"},
    {kLayout, "grid-column", "span 2|span 3|1/-1"},
    {kLayout, "order", "-1|1|2"},
    {kLayout, "width", "100%|auto|50%|33.333%|25%|16px|20px|24px|32px|48px|64px"},
    {kLayout, "max-width", "480px|640px|768px|960px|1200px|1440px|100%|65ch"},
    {kLayout, "min-width", "0"},
    {kLayout, "height", "100%|auto|1px|16px|20px|24px|32px|48px|64px"},
    {kLayout, "min-height", "100vh|240px|320px"},
    {kLayout, "max-height", "0|480px"},
    {kLayout, "aspect-ratio", "16/9|1/1"},
    {kLayout, "object-fit", "cover"},
    {kLayout, "vertical-align", "middle"},
    {kLayout, "overflow", "hidden|auto"},
    {kLayout, "overflow-x", "auto"},
    {kLayout, "place-items", "center"},
    {kLayout, "justify-self", "end"},
    {kLayout, "scroll-margin-top", "64px"},
    {kLayout, "isolation", "isolate"},
    {kLayout, "table-layout", "fixed"},
    {kLayout, "border-collapse", "collapse"},
    {kEffect, "border", "0|1px solid #e5e7eb|1px solid #d1d5db|2px solid #2563eb"},
    {kEffect, "border-top", "1px solid #e5e7eb"},
    {kEffect, "border-bottom", "1px solid #e5e7eb|2px solid transparent"},
    {kEffect, "border-radius", "0|4px|6px|8px|12px|16px|9999px"},
    {kEffect, "box-shadow", "none|0 1px 2px rgba(0,0,0,.05)|0 4px 6px rgba(0,0,0,.1)|0 10px 15px rgba(0,0,0,.1)"},
    {kEffect, "outline", "none|2px solid #2563eb"},
    {kEffect, "outline-offset", "2px"},
    {kEffect, "opacity", "0|.5|.75|1"},
    {kEffect, "transform", "none|translatey(-2px)|translate(-50%,-50%)|scale(1.05)"},
    {kEffect, "transition", "all .2s ease|color .15s ease|transform .2s ease"},
    {kEffect, "cursor", "pointer|default"},
    {kEffect, "backdrop-filter", "blur(8px)"},
    {kEffect, "filter", "grayscale(1)|blur(4px)"},
    {kEffect, "mix-blend-mode", "multiply"},
    {kEffect, "border-left", "4px solid #2563eb"},
    {kEffect, "border-width", "0|1px|2px"},
    {kEffect, "border-style", "solid|dashed"},
    {kEffect, "transition-duration", ".15s|.3s"},
    {kEffect, "will-change", "transform"},
    {kEffect, "appearance", "none"},
    {kDecor, "position", "relative|absolute|sticky|fixed|static"},
    {kDecor, "top", "0|50%|100%"},
    {kDecor, "left", "0|50%"},
    {kDecor, "right", "0"},
    {kDecor, "bottom", "0"},
    {kDecor, "inset", "0"},
    {kDecor, "z-index", "0|10|20|50"},
    {kDecor, "content", "''|'/'"},
    {kDecor, "list-style", "none"},
    {kDecor, "visibility", "hidden"},
    {kDecor, "pointer-events", "none"},
    {kDecor, "user-select", "none"},
    {kDecor, "resize", "vertical"},
};
#undef SPACING
#undef PALETTE

// The custom attribute of the configuration, "size:{s:Number}", and the
// sizes the rules give it.
const char* const kSizes[] = {"16", "20", "24", "32", "48"};

// `filed` equals `{written}` for every scale declaration; only the size declarations expand into
// two.
struct Declaration {
  Group group;
  std::string written;             // as typed in a rule: "color:#111827", "size:24"
  std::vector<std::string> filed;  // as the program files it: "width:24px", "height:24px"
};

std::vector<Declaration> make_declarations() {
  std::vector<Declaration> all;
  for (const PropertyScale& scale : kScales) {
    std::string_view values = scale.values;
    for (;;) {
      // substr(0, npos) takes the rest of the string, so the last alternative is kept before the
      // loop ends. Example: "0|8px|16px|auto" for margin-left gives margin-left:0,
      // margin-left:8px, margin-left:16px and margin-left:auto.
      const auto bar = values.find('|');
      const std::string text = std::string(scale.property) + ":" + std::string(values.substr(0, bar));
      all.push_back({scale.group, text, {text}});
      if (bar == std::string_view::npos) break;
      values.remove_prefix(bar + 1);
    }
  }
  for (const char* size : kSizes) {
    // Example: "size:24" is filed as width:24px and height:24px, the expansion that the
    // configuration's attributes entry gives. These come after all scale declarations.
    all.push_back({kLayout,
                   std::string("size:") + size,
                   {std::string("width:") + size + "px", std::string("height:") + size + "px"}});
  }
  return all;
}

// Breakpoints as written in rules: numbers, ranges and the two names of the
// configuration ("tablet" files under the same key as "641-1024").
struct Breakpoint {
  const char* written;
  const char* canonical;
  double weight;
};
// The weights sum to 89. "tablet" and "wide" are the two names under breakpoints in kConfig, and
// they map to the same canonical values given there.
const Breakpoint kBreakpoints[] = {
    {"0", "0", 50},        {"641", "641", 14},        {"1025", "1025", 10}, {"641-1024", "641-1024", 4},
    {"0-640", "0-640", 5}, {"tablet", "641-1024", 3}, {"wide", "1440", 3},
};

struct Suffix {
  const char* text;
  double weight;
  unsigned groups;  // the declarations a rule with this suffix draws from
};
// The weights sum to 100, so each one reads as a percentage of rules.
const Suffix kSuffixes[] = {
    {"", 62, kAll},
    {":hover", 12, kColor | kEffect},
    {":focus", 4, kColor | kEffect},
    {":focus-visible", 2, kEffect},
    {">a", 7, kColor | kType | kSpace},
    {">li", 5, kSpace | kLayout},
    {":first-child", 4, kSpace},
    {"::before", 4, kDecor | kColor | kLayout},
};
// Each breakpoint and suffix pair is split into a media context (92% of its weight) and a
// container one (8%).
constexpr double kContainerShare = 0.08;  // rules written with "@" (container queries)

// One place of the class space: query kind, canonical breakpoint and suffix,
// with the ways a rule writes it and the declarations used under it there.
struct Context {
  std::string key;                                       // "media 641-1024 :hover"
  std::vector<std::pair<std::string, double>> writings;  // "tablet:hover", weight
  std::vector<double> writing_sums;
  // The sum of the weights of its writings.
  double weight = 0;
  std::vector<std::size_t> allowed;  // declarations of the suffix's groups
  std::vector<std::size_t> used;     // the design system's choice, common first
  std::vector<double> used_sums;     // zipf over `used`
};

// Declarations per context: proportional to the context's weight, at least
// two, at most all it allows; the factor is set so that the whole design
// system holds about `classes` classes.
void size_contexts(std::vector<Context>& contexts, double classes) {
  // Classes the whole design system would hold for factor k. Each context's count is clamped to at
  // least 2 and at most its allowed size.
  const auto total = [&](double k) {
    double sum = 0;
    for (const Context& c : contexts) {
      sum += std::clamp(std::round(k * c.weight), 2.0, static_cast<double>(c.allowed.size()));
    }
    return sum;
  };
  // total(k) never decreases as k grows. The search keeps total(hi) >= classes and total(lo) <
  // classes, and 100 halvings of [0, 1e6] pin the boundary. Since counts are rounded, the final
  // total can exceed `classes` slightly.
  double lo = 0, hi = 1e6;
  for (int i = 0; i < 100; ++i) {
    const double mid = (lo + hi) / 2;
    (total(mid) < classes ? lo : hi) = mid;
  }
  for (Context& c : contexts) {
    const auto n =
        static_cast<std::size_t>(std::clamp(std::round(hi * c.weight), 2.0, static_cast<double>(c.allowed.size())));
    // `used` is a prefix of `allowed`, so it keeps the declarations that the weighted order put
    // first.
    c.used.assign(c.allowed.begin(), c.allowed.begin() + static_cast<std::ptrdiff_t>(n));
    c.used_sums = zipf(n);
  }
}

std::vector<Context> make_contexts(Random& rng, const std::vector<Declaration>& declarations) {
  // Popularity of each declaration across the site, in a fixed random order.
  std::vector<double> popularity(declarations.size());
  {
    std::vector<std::size_t> order(declarations.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // This shuffle moves each element from the back to a random position at or before it. Rank
    // then sets popularity 1/sqrt(rank + 1), e.g. 1 for rank 0 and 0.5 for rank 3.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
    for (std::size_t rank = 0; rank < order.size(); ++rank) popularity[order[rank]] = 1.0 / std::sqrt(rank + 1.0);
  }
  // A std::map keeps contexts in key order, so the vector returned is the same whatever the
  // insertion order. "tablet" lands in the same entry as "641-1024" because their canonical value
  // matches.
  std::map<std::string, Context> by_key;
  for (int container = 0; container < 2; ++container) {
    for (const Breakpoint& bp : kBreakpoints) {
      for (const Suffix& suffix : kSuffixes) {
        // Examples: "media 641-1024 :hover"; with no suffix the key ends in a space, "media 0 ".
        const std::string key = std::string(container ? "container " : "media ") + bp.canonical + " " + suffix.text;
        // Example: breakpoint "0" (50) with no suffix (62) gives 50 * 62 * 0.92 = 2852 for media
        // and 248 for container.
        const double weight = bp.weight * suffix.weight * (container ? kContainerShare : 1 - kContainerShare);
        Context& c = by_key[key];
        c.key = key;
        // The "@" goes between breakpoint and suffix: "tablet@:hover" for a container context,
        // "tablet:hover" for a media one.
        c.writings.emplace_back(std::string(bp.written) + (container ? "@" : "") + suffix.text, weight);
        c.weight += weight;
        // `allowed` is filled only on a key's first visit. A merged context therefore keeps the
        // order drawn for its first writing, and the second visit consumes no random draws.
        if (c.allowed.empty()) {
          // Rules for other screen widths mostly change layout, spacing and type.
          const bool plain_wide = std::string_view(bp.canonical) != "0" && suffix.text[0] == '\0';
          const unsigned groups = plain_wide ? (kSpace | kLayout | kType) : suffix.groups;
          std::vector<std::pair<double, std::size_t>> keyed;
          for (std::size_t d = 0; d < declarations.size(); ++d) {
            if ((declarations[d].group & groups) == 0) continue;
            // Weighted order without replacement: the popular come first, mostly.
            keyed.emplace_back(-std::log(rng.unit() + 1e-12) / popularity[d], d);
          }
          std::sort(keyed.begin(), keyed.end());
          for (const auto& [key_value, d] : keyed) c.allowed.push_back(d);
        }
      }
    }
  }
  std::vector<Context> contexts;
  for (auto& [key, c] : by_key) {
    std::vector<double> weights;
    for (const auto& w : c.writings) weights.push_back(w.second);
    // writing_sums is built only now, after every writing of the key has been collected.
    c.writing_sums = cumulative(weights);
    contexts.push_back(std::move(c));
  }
  return contexts;
}

// ------------------------------------------------------------------- classes

// Every class the written rules make, as the program files it; `used` marks
// those that some written template holds.
struct ClassRegistry {
  // The key is context key, '|', and filed declaration; the value is the class id.
  std::unordered_map<std::string, std::size_t> index;
  // Ids are dense, 0, 1, 2 … in first-seen order, so this vector and `used` are indexed by id. It
  // holds the filed text without the context, so main can count a declaration once across
  // contexts.
  std::vector<std::string> declaration;  // of each class
  std::vector<bool> used;

  std::size_t id(const std::string& context_key, const std::string& filed) {
    // try_emplace offers the next free id and keeps the existing one when the key is already
    // present.
    const auto [it, added] = index.try_emplace(context_key + "|" + filed, declaration.size());
    if (added) {
      declaration.push_back(filed);
      used.push_back(false);
    }
    return it->second;
  }
};

// A class attribute's value and the classes it makes.
struct Attribute {
  std::string text;
  std::vector<std::size_t> classes;
};

// Declaration map of a rule: property to value in insertion order, a later
// value of a property replacing the earlier one in place.
using DeclarationMap = std::vector<std::pair<std::string, std::string>>;

// Splits at the first colon. Example: map {width:24px, height:24px} plus "width:100%" becomes
// {width:100%, height:24px}, keeping the original position.
void apply(DeclarationMap& map, const std::string& filed) {
  const auto colon = filed.find(':');
  const std::string property = filed.substr(0, colon), value = filed.substr(colon + 1);
  for (auto& entry : map) {
    if (entry.first == property) {
      entry.second = value;
      return;
    }
  }
  map.emplace_back(property, value);
}

const char* const kPlainClasses[] = {"card", "btn", "stack", "cluster", "media", "badge", "prose", "icon"};

class Composer {
 public:
  Composer(Random& rng, const std::vector<Declaration>& declarations, const std::vector<Context>& contexts,
           ClassRegistry& registry)
      : rng_(rng), declarations_(declarations), contexts_(contexts), registry_(registry) {
    std::vector<double> weights;
    for (const Context& c : contexts) weights.push_back(c.weight);
    // Contexts are drawn in proportion to their summed writing weights.
    context_sums_ = cumulative(weights);
  }

  // A class attribute of one to four rules; now and then a plain class name
  // before them and a reference to the rule before ("-1{...}") after them.
  Attribute compose() {
    Attribute out;
    // 30% of attributes start with a plain class name and a space.
    if (rng_.chance(0.3)) out.text = std::string(kPlainClasses[rng_.below(std::size(kPlainClasses))]) + " ";
    const double r = rng_.unit();
    // The number of rules is 1 or 2 with 35% each, 3 with 20% and 4 with 10%.
    const int rules = r < 0.35 ? 1 : r < 0.70 ? 2 : r < 0.90 ? 3 : 4;
    const Context* last = nullptr;
    DeclarationMap last_map;
    for (int i = 0; i < rules; ++i) {
      if (i != 0) out.text += ' ';
      const Context& c = contexts_[rng_.weighted(context_sums_)];
      // A context, then one of its writings by weight. Example: the media 641-1024 context writes
      // "641-1024" 4 times in 7 and "tablet" 3 times in 7.
      out.text += c.writings[rng_.weighted(c.writing_sums)].first;
      last = &c;
      // The map is cleared for each rule, so only the last rule's declarations carry into the "-1"
      // reference.
      last_map.clear();
      // The count is 1 with 32% chance, 2 with 56% and 3 with 12%.
      int count = 1;
      if (rng_.chance(0.6)) ++count;
      if (rng_.chance(0.2)) ++count;
      write_declarations(c, count, out, last_map);
    }
    const double ref = rng_.unit();
    // 3% of attributes end in " -1" with one declaration, and 1% in " -1{}". The reference is
    // filed under the last rule's context, and its declarations merge over that rule's map. `last`
    // is set, because there is always at least one rule.
    if (ref < 0.04) {
      out.text += " -1";
      write_declarations(*last, ref < 0.01 ? 0 : 1, out, last_map);
    }
    return out;
  }

 private:
  // Appends "{" + `count` distinct declarations of `c` + "}" and files the
  // classes of the declaration map they make on top of `map`.
  void write_declarations(const Context& c, int count, Attribute& out, DeclarationMap& map) {
    std::vector<std::size_t> chosen;
    // The 20 tries cap the loop, so fewer than `count` declarations are written when repeats keep
    // coming up. A count of 0 writes "{}".
    for (int tries = 0; static_cast<int>(chosen.size()) < count && tries < 20; ++tries) {
      const std::size_t d = c.used[rng_.weighted(c.used_sums)];
      if (std::find(chosen.begin(), chosen.end(), d) == chosen.end()) chosen.push_back(d);
    }
    out.text += '{';
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (i != 0) out.text += ';';
      out.text += declarations_[chosen[i]].written;
      for (const std::string& filed : declarations_[chosen[i]].filed) apply(map, filed);
    }
    out.text += '}';
    // Every entry of the merged map becomes a class under c, so a "-1" reference files the
    // previous rule's declarations again along with the new ones. Ids already in the attribute are
    // skipped.
    for (const auto& [property, value] : map) {
      const std::size_t id = registry_.id(c.key, property + ":" + value);
      if (std::find(out.classes.begin(), out.classes.end(), id) == out.classes.end()) out.classes.push_back(id);
    }
  }

  // These are references: the vectors and registry passed in must outlive the Composer, as they do
  // in main.
  Random& rng_;
  const std::vector<Declaration>& declarations_;
  const std::vector<Context>& contexts_;
  ClassRegistry& registry_;
  std::vector<double> context_sums_;
};

// ----------------------------------------------------------------- templates

const char* const kWords[] = {
    "order",    "shipping", "account", "return", "product", "catalog", "season", "fabric",  "quality", "delivery",
    "garden",   "kitchen",  "outdoor", "travel", "classic", "modern",  "simple", "durable", "light",   "compact",
    "warranty", "support",  "guide",   "review", "price",   "member",  "offer",  "stock",   "colour",  "size",
    "the",      "and",      "with",    "for",    "your",    "every",   "from",   "made",    "to",      "in",
    "we",       "our",      "new",     "best",   "free",    "easy",    "fast",   "local",   "team",    "store",
};
// main names folders after these ten topics, cycling by folder number.
const char* const kTopics[] = {"products", "guides", "journal", "help",  "stores",
                               "brands",   "offers", "careers", "about", "events"};

std::string words(Random& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    out += kWords[rng.below(std::size(kWords))];
  }
  return out;
}

class PageWriter {
 public:
  // The library is drawn with zipf weights, so its first entries are the most common shared
  // components.
  PageWriter(Random& rng, Composer& composer, ClassRegistry& registry, std::vector<Attribute> library)
      : rng_(rng),
        composer_(composer),
        registry_(registry),
        library_(std::move(library)),
        library_sums_(zipf(library_.size())) {}

  // The markup every page repeats: header with navigation, and footer.
  void make_frame() {
    // Declarators in one declaration are initialized in order, so these seven picks draw from rng
    // in a fixed sequence.
    const Attribute header = pick(), bar = pick(), logo = pick(), nav = pick(), link = pick(), toggle = pick(),
                    bars = pick();
    frame_head_ = "<header class=\"" + header.text + "\">\n  <div class=\"" + bar.text + "\">\n    <a class=\"" +
                  logo.text + "\" href=\"/\">SITE_NAME</a>\n    <nav class=\"" + nav.text + "\">\n";
    // The same `link` attribute is repeated on all five links.
    for (const char* topic : {"products", "guides", "journal", "stores", "help"}) {
      frame_head_ += "      <a class=\"" + link.text + "\" href=\"/" + topic + "/\">" + topic + "</a>\n";
    }
    frame_head_ += "    </nav>\n    <button class=\"" + toggle.text + "\" data-toggle=\"menu\"><span class=\"" +
                   bars.text + "\"></span>Menu</button>\n  </div>\n</header>\n";
    const Attribute footer = pick(), inner = pick(), note = pick(), list = pick(), item = pick();
    frame_foot_ = "<footer class=\"" + footer.text + "\">\n  <div class=\"" + inner.text + "\">\n    <p class=\"" +
                  note.text + "\">&copy; SITE_NAME. Prices include tax.</p>\n    <ul class=\"" + list.text + "\">\n";
    for (const char* topic : {"about", "careers", "help"}) {
      frame_foot_ +=
          "      <li class=\"" + item.text + "\"><a href=\"/" + std::string(topic) + "/\">" + topic + "</a></li>\n";
    }
    frame_foot_ += "    </ul>\n  </div>\n</footer>\n";
    // The ten attributes used once are added here; `link` and `item` follow. Duplicate ids in
    // frame_classes_ only mark `used` twice.
    for (const Attribute* a : {&header, &bar, &logo, &nav, &toggle, &bars, &footer, &inner, &note, &list}) {
      frame_classes_.insert(frame_classes_.end(), a->classes.begin(), a->classes.end());
    }
    frame_classes_.insert(frame_classes_.end(), link.classes.begin(), link.classes.end());
    frame_classes_.insert(frame_classes_.end(), item.classes.begin(), item.classes.end());
    // 10 single uses, 5 uses of `link` and 3 uses of `item`. make_frame must run before write, or
    // pages get an empty frame and a count of 0.
    frame_attributes_ = 10 + 5 + 3;
  }

  struct Page {
    std::string text;
    int attributes = 0;
    bool style = false;
    bool script = false;
  };

  Page write(int index, const std::string& title) {
    Page page;
    // The count starts from the frame's 18 attributes, which every page carries.
    attributes_ = frame_attributes_;
    for (const std::size_t id : frame_classes_) registry_.used[id] = true;
    const std::string number = std::to_string(index);
    // Style blocks go to indexes 3, 13, 23 …, script blocks to 7, 27, 47 …. No index meets both,
    // so no page gets both blocks.
    page.style = index % 10 == 3;
    page.script = index % 20 == 7;

    std::string& html = page.text;
    // SITE_NAME is the key of the configuration's replace entry, so titles and frame text carry it
    // unreplaced.
    add(html,
        {"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
         "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n  <title>",
         title, " | SITE_NAME</title>\n  <link rel=\"stylesheet\" href=\"/app.css\">\n  QUILLMORA_CSS_INCLUDE\n"});
    if (page.style) html += style_block(number);
    add(html, {"</head>\n<body>\n", frame_head_, "<main class=\"", use(pick()), "\">\n"});
    // The target is 38 to 44 attributes, frame included. A block adds several, so the final count
    // can pass the target.
    const int target = 38 + static_cast<int>(rng_.below(7));
    while (attributes_ < target) block(html, title);
    // The threshold is 5200 to 5999 bytes, less the footer still to come, so the page ends near
    // that size.
    const std::size_t size = 5200 + rng_.below(800) - frame_foot_.size();
    while (html.size() < size) add(html, {"  <p>", words(rng_, 12 + static_cast<int>(rng_.below(16))), ".</p>\n"});
    add(html, {"</main>\n", frame_foot_});
    if (page.script) html += script_block(number);
    html += "QUILLMORA_JS_INCLUDE\n</body>\n</html>\n";
    page.attributes = attributes_;
    return page;
  }

 private:
  // Appends the parts in order (a braced list is evaluated left to right,
  // so the random draws in the parts come in a fixed order).
  static void add(std::string& html, std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) html += part;
  }

  // Most attributes are a shared component's markup, the rest page-made.
  Attribute pick() { return rng_.chance(0.65) ? library_[rng_.weighted(library_sums_)] : composer_.compose(); }

  // Counts one attribute and marks its classes as used in a written template.
  std::string use(const Attribute& a) {
    ++attributes_;
    for (const std::size_t id : a.classes) registry_.used[id] = true;
    return a.text;
  }

  // One section of page content; repeated elements share their attribute.
  void block(std::string& html, const std::string& title) {
    // Six shapes with equal chance. They add 5, 1 + 3n (n from 2 to 4), 8, 4, 3 and 3 attributes.
    switch (rng_.below(6)) {
      case 0:
        add(html, {"  <section class=\"", use(pick()), "\">\n    <div class=\"", use(pick()), "\">\n      <h1 class=\"",
                   use(pick()), "\">", title, "</h1>\n      <p class=\"", use(pick()), "\">", words(rng_, 12),
                   ".</p>\n      <a class=\"", use(pick()), "\" href=\"/offers/\">Shop the ", words(rng_, 2),
                   "</a>\n    </div>\n  </section>\n"});
        break;
      case 1: {
        add(html, {"  <div class=\"", use(pick()), "\">\n"});
        const Attribute card = pick(), heading = pick(), text = pick();
        for (int i = 0, n = 2 + static_cast<int>(rng_.below(3)); i < n; ++i) {
          add(html, {"    <article class=\"", use(card), "\">\n      <h3 class=\"", use(heading), "\">", words(rng_, 3),
                     "</h3>\n      <p class=\"", use(text), "\">", words(rng_, 10), ".</p>\n    </article>\n"});
        }
        html += "  </div>\n";
        break;
      }
      case 2: {
        add(html, {"  <article class=\"", use(pick()), "\">\n    <h2 class=\"", use(pick()), "\">", words(rng_, 4),
                   "</h2>\n"});
        const Attribute paragraph = pick(), item = pick();
        for (int i = 0; i < 2; ++i) add(html, {"    <p class=\"", use(paragraph), "\">", words(rng_, 16), ".</p>\n"});
        add(html, {"    <ul class=\"", use(pick()), "\">\n"});
        for (int i = 0; i < 3; ++i) add(html, {"      <li class=\"", use(item), "\">", words(rng_, 5), "</li>\n"});
        html += "    </ul>\n  </article>\n";
        break;
      }
      case 3:
        add(html, {"  <form class=\"", use(pick()), "\" action=\"/search\">\n    <label class=\"", use(pick()),
                   "\" for=\"q\">Search the ", words(rng_, 1), "</label>\n    <input class=\"", use(pick()),
                   "\" id=\"q\" name=\"q\">\n    <button class=\"", use(pick()), "\">Search</button>\n  </form>\n"});
        break;
      case 4:
        add(html, {"  <figure class=\"", use(pick()), "\">\n    <img class=\"", use(pick()), "\" src=\"/img/",
                   std::to_string(rng_.below(900)), ".jpg\" alt=\"", words(rng_, 4), "\">\n    <figcaption class=\"",
                   use(pick()), "\">", words(rng_, 9), "</figcaption>\n  </figure>\n"});
        break;
      default:
        add(html, {"  <aside class=\"", use(pick()), "\">\n    <p class=\"", use(pick()), "\">", words(rng_, 12),
                   ".</p>\n    <a class=\"", use(pick()), "\" href=\"/help/\">Ask our ", words(rng_, 1),
                   " team</a>\n  </aside>\n"});
        break;
    }
  }

  // The `size: 20` line uses the configuration's custom attribute inside the marked style block.
  std::string style_block(const std::string& number) {
    return "  <style mora>\n    /* promotion " + number + " */\n    .promo-" + number +
           " { display: grid; gap: 16px; border-radius: 8px; }\n    .promo-" + number +
           " h2 { font-size: 24px; color: #111827; }\n    .promo-" + number +
           " .icon { size: 20; }\n    @media (min-width: 641px) {\n      .promo-" + number +
           " { grid-template-columns: repeat(2, 1fr); }\n    }\n  </style>\n";
  }

  // The script selects `.promo-` plus the same page number as the style block would use.
  std::string script_block(const std::string& number) {
    return "<script mora>\n  // Menu toggle and promotion " + number + "\n" +
           "  document.querySelectorAll('[data-toggle]').forEach(function (button) {\n"
           "    button.addEventListener('click', function () {\n"
           "      document.body.classList.toggle('menu-open');\n    });\n  });\n"
           "  var promo = document.querySelector('.promo-" + number + "');\n" +
           "  if (promo) { promo.dataset.seen = 'yes'; }\n</script>\n";
  }

  Random& rng_;
  Composer& composer_;
  ClassRegistry& registry_;
  std::vector<Attribute> library_;
  std::vector<double> library_sums_;
  std::string frame_head_, frame_foot_;
  std::vector<std::size_t> frame_classes_;
  int frame_attributes_ = 0;
  int attributes_ = 0;
};

// At most 100 folders; fewer when N is below 100.
constexpr int kFolders = 100;
constexpr int kLibrarySize = 400;      // shared component attributes
constexpr double kPoolClasses = 6200;  // classes of the design system

// The breakpoints and attributes entries match kBreakpoints' named writings and the size
// declarations that the rules use.
const char* const kConfig =
    "{\n"
    "  \"in_directory\": \"src\",\n"
    "  \"out_directory\": \"dist\",\n"
    "  \"css_directory\": \"dist/css\",\n"
    "  \"js_directory\": \"dist/js\",\n"
    "  \"css_file\": \"dist/app.css\",\n"
    "  \"extensions\": [\".html\"],\n"
    "  \"breakpoints\": {\"tablet\": \"641-1024\", \"wide\": \"1440\"},\n"
    "  \"replace\": {\"SITE_NAME\": \"Northwind Supply\"},\n"
    "  \"attributes\": {\"size:{s:Number}\": \"width:{s}px;height:{s}px\"},\n"
    "  \"css_include\": \"<link rel=\\\"stylesheet\\\" href=\\\"/css/QUILLMORA_ID.css\\\">\",\n"
    "  \"js_include\": \"<script src=\\\"/js/QUILLMORA_ID.js\\\" defer></script>\"\n"
    "}\n";

void write_file(const std::filesystem::path& path, const std::string& text) {
  // trunc overwrites any earlier file. A failed open leaves the stream failed, so the flush check
  // throws for it too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  // N must be at least 1, because the summary divides by it.
  if (argc < 3 || argc > 4 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "usage: generate_site DIR N [SEED]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int n = std::atoi(argv[2]);
  // The default seed is 8. Everything below draws from this one Random in sequence, so the order
  // of these calls decides every output.
  Random rng(argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 8u);
  try {
    const std::vector<Declaration> declarations = make_declarations();
    std::vector<Context> contexts = make_contexts(rng, declarations);
    size_contexts(contexts, kPoolClasses);
    ClassRegistry registry;
    Composer composer(rng, declarations, contexts, registry);
    std::vector<Attribute> library;
    // The library's classes are registered now, but they are marked used only when a page places
    // them.
    for (int i = 0; i < kLibrarySize; ++i) library.push_back(composer.compose());
    PageWriter writer(rng, composer, registry, std::move(library));
    writer.make_frame();

    std::filesystem::create_directories(dir / "src");
    write_file(dir / "quillmora.json", kConfig);
    const int folders = std::min(n, kFolders);
    std::uint64_t bytes = 0;
    long attributes = 0;
    int styles = 0, scripts = 0;
    for (int i = 0; i < n; ++i) {
      // Pages spread evenly over the folders; the long cast keeps i * folders from overflowing
      // int. Example: N = 250 puts pages 0–2 in folder 0 and page 3 in folder 1.
      const int folder = static_cast<int>(static_cast<long>(i) * folders / n);
      const std::filesystem::path sub =
          dir / "src" / (std::string(kTopics[folder % 10]) + "-" + std::to_string(folder / 10));
      // This runs for every page; it does nothing when the folder already exists.
      std::filesystem::create_directories(sub);
      // The title is drawn before the page, and it is used as both heading and file name.
      const std::string title = words(rng, 3);
      std::string slug = title;
      // Example: "order the fast" becomes "order-the-fast". The index suffix keeps names distinct
      // when titles repeat.
      std::replace(slug.begin(), slug.end(), ' ', '-');
      const PageWriter::Page page = writer.write(i, title);
      write_file(sub / (slug + "-" + std::to_string(i) + ".html"), page.text);
      bytes += page.text.size();
      attributes += page.attributes;
      styles += page.style;
      scripts += page.script;
    }

    // Declarations are counted by filed text across all contexts; classes are counted by used id.
    std::set<std::string> used_declarations;
    std::size_t used_classes = 0;
    for (std::size_t id = 0; id < registry.used.size(); ++id) {
      if (!registry.used[id]) continue;
      ++used_classes;
      used_declarations.insert(registry.declaration[id]);
    }
    std::printf(
        "templates %d in %d folders, %llu bytes (%llu per template), %.1f class attributes per template, "
        "%zu distinct declarations, %zu distinct classes, %d style blocks, %d script blocks\n",
        n, folders, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(bytes / n),
        static_cast<double>(attributes) / n, used_declarations.size(), used_classes, styles, scripts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_site: %s\n", e.what());
    return 1;
  }
  return 0;
}

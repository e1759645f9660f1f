#pragma once

#include <string>
#include <string_view>

// Breakpoint texts: "0", one width ("641": from 641px on) or two joined by
// "-" ("641-1024"; "0-640": up to 640px). Widths are digit strings of any
// length, never machine integers. The configuration checks the written
// syntax, rules and the cache file keep the canonical form, and the
// stylesheet orders and wraps by it.
namespace quillmora {

// "0", a width without leading zeros, or two such widths joined by "-"; ASCII
// digits only, any length.
bool is_breakpoint_syntax(std::string_view value);

// True for a canonical breakpoint text: "0", a width in ASCII digits without
// leading zeros, or two such widths joined by "-", the second not "0".
bool is_canonical_breakpoint(std::string_view key);

// "0641-01024" -> "641-1024", "641-0" and "641-" -> "641", "00" -> "0". Digits
// of any script count by their numeric value; widths of any length are kept
// as digit strings.
std::string canonical_breakpoint(std::string_view breakpoint);

// True when breakpoint `a` comes before `b`: by first width, then by second
// width (none counts as 0), both compared as numbers of any length.
bool breakpoint_less(std::string_view a, std::string_view b);

// The query wrapper of a query kind ("media", "container") and a canonical
// breakpoint: "" for "0", "@media(min-width:641px)" for "641",
// "@media(max-width:640px)" for "0-640", and
// "@media(min-width:641px) and (max-width:1024px)" for "641-1024".
std::string get_query_selector(std::string_view query, std::string_view breakpoint);

}  // namespace quillmora

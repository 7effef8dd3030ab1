/**
 * A nudge's text without Markdown marks, for a notification or a folded
 * card's one line. The replacements run in this order over the whole text.
 */
const REPLACEMENTS: Array<[RegExp, string]> = [
  // A link or image becomes its text.
  [/!?\[([^\]]*)\]\([^)]*\)/g, "$1"],
  // One block mark at the start of a line: heading, quote, bullet or number.
  [/^[ \t]*(?:#{1,6}|>|[-*+]|\d+[.)])[ \t]+/gm, ""],
  // Bold, strikethrough and inline code within one line.
  [/\*\*([^\n]+?)\*\*/g, "$1"],
  [/~~([^\n]+?)~~/g, "$1"],
  [/`([^`\n]+?)`/g, "$1"],
  // Emphasis with single stars that hug their text.
  [/\*(\S(?:[^\n]*?\S)?)\*/g, "$1"],
  // Emphasis with "_" or "__", but never inside a snake_case name.
  [/(^|[^\p{L}\p{N}_])(__?)(\S(?:[^\n]*?\S)?)\2(?![\p{L}\p{N}_])/gu, "$1$3"],
];

export function stripMarkdown(text: string): string {
  return REPLACEMENTS.reduce((result, [pattern, replacement]) => result.replace(pattern, replacement), text);
}

/*
 * The docked chat column's width: kept in local storage across runs, always
 * between 18 rem and the room left beside 22 rem of board.
 */

export const CHAT_WIDTH_KEY = "corvane_chat_width";
export const DEFAULT_WIDTH_REM = 24;
export const NARROWEST_REM = 18;
export const BOARD_ROOM_REM = 22;
export const KEYBOARD_STEP_PX = 24;

/** The root element's font size in px; 16 when it cannot be read. */
export function remInPx(): number {
  const size = parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

/** The nearest whole pixel within the limits; the narrowest wins in a narrow parent. */
export function clampChatWidth(wanted: number, parentWidth: number, rem: number): number {
  return Math.round(Math.max(NARROWEST_REM * rem, Math.min(wanted, parentWidth - BOARD_ROOM_REM * rem)));
}

/** The stored width, or null for the default (missing, unreadable, not a positive number). */
export function readChatWidth(): number | null {
  try {
    const stored = localStorage.getItem(CHAT_WIDTH_KEY);
    if (stored === null) return null;
    const width = Number(stored);
    return Number.isFinite(width) && width > 0 ? width : null;
  } catch {
    return null;
  }
}

/** Stores a width, or removes the key for none; storage failures are ignored. */
export function storeChatWidth(width: number | null): void {
  try {
    if (width === null) localStorage.removeItem(CHAT_WIDTH_KEY);
    else localStorage.setItem(CHAT_WIDTH_KEY, String(width));
  } catch {
    // The width lasts for this run only.
  }
}

/** An assistant text that carries a nudge: "[Nudge — kind] body". */
export interface NudgeMessage {
  kind: string;
  body: string;
}

const NUDGE_MESSAGE = /^\[Nudge \u2014 ([a-z_]+)\] ([\s\S]*)$/;

/** The kind and body of a nudge message, or null for any other text. */
export function parseNudgeMessage(text: string): NudgeMessage | null {
  const match = NUDGE_MESSAGE.exec(text);
  return match ? { kind: match[1], body: match[2] } : null;
}

// Every user sees the assistant's times on the clock of its home market.
const CHAT_TIME = new Intl.DateTimeFormat("en-IN", {
  timeZone: "Asia/Kolkata",
  hour: "numeric",
  minute: "2-digit",
  hour12: true,
});

/** The time of day of a stored message; empty for no time or an unreadable one. */
export function formatChatTime(createdAt: string): string {
  if (!createdAt) return "";
  const date = new Date(createdAt);
  return Number.isNaN(date.getTime()) ? "" : CHAT_TIME.format(date);
}

/*
 * Goal colours: eight pastel palette entries handed out by a fixed rule, so a
 * goal keeps its colour from one load to the next and a new goal never
 * changes the colours of older ones.
 */
import type { ColoredGoal, Goal, GoalColor, GoalStatus } from "./records";

const paletteNames = ["peach", "butter", "sage", "mint", "sky", "periwinkle", "lilac", "rose"] as const;

/** Slot order is part of the rule: a goal's start slot picks from this list. */
export const goalPalette: readonly GoalColor[] = paletteNames.map((name) => ({
  name,
  fill: `var(--color-goal-${name})`,
  ink: `var(--color-goal-${name}-ink)`,
}));

const SLOTS = goalPalette.length;
/** Only the first characters of an id seed its colour. */
const SEED_LENGTH = 8;

/**
 * The id's leading hexadecimal digits (at most eight) read as a number, modulo
 * eight; 0 when the id does not start with one. Read digit by digit rather
 * than with `parseInt`, which would accept "0x", signs and leading blanks.
 */
export function startSlot(id: string): number {
  let slot = 0;
  for (const character of id.slice(0, SEED_LENGTH)) {
    if (!/^[0-9a-f]$/i.test(character)) break;
    slot = (slot * 16 + Number.parseInt(character, 16)) % SLOTS;
  }
  return slot;
}

const idOrder = new Intl.Collator();

/** Earliest first; equal or unreadable times fall back to the ids. */
function byCreation(a: Goal, b: Goal): number {
  const timeA = Date.parse(a.created_at);
  const timeB = Date.parse(b.created_at);
  if (!Number.isNaN(timeA) && !Number.isNaN(timeB) && timeA !== timeB) return timeA - timeB;
  return idOrder.compare(a.id, b.id);
}

/** A palette entry per goal id, the same on every load for the same goals. */
export function assignGoalColors(goals: readonly Goal[]): Map<string, GoalColor> {
  const colors = new Map<string, GoalColor>();
  const used = new Set<number>();
  for (const goal of [...goals].sort(byCreation)) {
    if (used.size === SLOTS) used.clear();
    let slot = startSlot(goal.id);
    while (used.has(slot)) slot = (slot + 1) % SLOTS;
    used.add(slot);
    colors.set(goal.id, goalPalette[slot]);
  }
  return colors;
}

const statusRank: Record<GoalStatus, number> = { active: 0, paused: 1, completed: 2 };

/** The goals with their colours, active first, then paused, then completed; otherwise in the service's order. */
export function goalsWithColors(goals: readonly Goal[]): ColoredGoal[] {
  const colors = assignGoalColors(goals);
  return goals
    .map((goal) => ({ ...goal, color: colors.get(goal.id)! }))
    .sort((a, b) => (statusRank[a.status] ?? 3) - (statusRank[b.status] ?? 3));
}

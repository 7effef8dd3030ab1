/*
 * The nudge kinds the service sends, with the label, icon and the two card
 * colours of each; any other kind gets a neutral look and a label made from
 * its name.
 */
import { CircleCheck, Coffee, Compass, DoorOpen, ListTodo, MessageCircle, Shuffle, Split, Sun, Zap, type LucideIcon } from "lucide-react";

export interface NudgeKind {
  label: string;
  icon: LucideIcon;
  /** The card's background colour. */
  fill: string;
  /** The card's text and icon colour. */
  ink: string;
}

const kind = (label: string, icon: LucideIcon, palette: string): NudgeKind => ({
  label,
  icon,
  fill: `var(--color-goal-${palette})`,
  ink: `var(--color-nudge-${palette}-ink)`,
});

export const nudgeKinds: Readonly<Record<string, NudgeKind>> = {
  midday_check: kind("Checking in", Sun, "sky"),
  next_task: kind("What's next", ListTodo, "sky"),
  focus_encouragement: kind("In flow", Zap, "lilac"),
  distraction_alert: kind("Drifted", Compass, "peach"),
  scattered_focus: kind("In and out", Shuffle, "peach"),
  back_on_track: kind("Back on it", CircleCheck, "mint"),
  side_task: kind("Side task", Split, "periwinkle"),
  idle_reminder: kind("Been away", Coffee, "butter"),
  welcome_back: kind("Welcome back", DoorOpen, "sage"),
};

/** The look of a kind missing from the table: "focus_drift" reads "Focus drift". */
export function fallbackKind(nudgeType: string): NudgeKind {
  const words = nudgeType.replaceAll("_", " ");
  return {
    label: words.charAt(0).toUpperCase() + words.slice(1),
    icon: MessageCircle,
    fill: "rgb(0 0 0 / 0.05)",
    ink: "var(--color-text-secondary)",
  };
}

export function nudgeKindOf(nudgeType: string): NudgeKind {
  return Object.hasOwn(nudgeKinds, nudgeType) ? nudgeKinds[nudgeType] : fallbackKind(nudgeType);
}

export function nudgeKindLabel(nudgeType: string): string {
  return nudgeKindOf(nudgeType).label;
}

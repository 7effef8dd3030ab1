import type { Shell } from "../host/useShell";

export type TourSide = "top" | "bottom" | "left" | "right";

export interface TourStep {
  title: string;
  body: string;
  /** The `data-tour` value of the element(s) the step explains; none for the welcome. */
  target?: string;
  /** Only on this shell. */
  only?: Shell;
  /** The preferred side of the card, per shell. */
  placement?: Partial<Record<Shell, TourSide>>;
}

export const tourSteps: readonly TourStep[] = [
  {
    title: "Welcome to Corvane",
    body: "A few things worth knowing before you start. It takes about half a minute.",
  },
  {
    target: "talk",
    placement: { desktop: "top", mobile: "top" },
    title: "Just say it",
    body: "Tap the mic, talk, then tap again. Say “remind me to send the invoice by Friday” and Corvane files the task or goal for you. Typing works too.",
  },
  {
    target: "nudges",
    placement: { desktop: "left", mobile: "bottom" },
    title: "Nudges come to you",
    body: "Corvane checks in here through the day and reads each nudge aloud, whichever page you're on. There is nothing to answer: it lands in the chat, in its own colour, and you carry on.",
  },
  {
    target: "watch",
    only: "desktop",
    placement: { desktop: "bottom" },
    title: "Keeping watch, in plain sight",
    body: "The radar turns while Corvane can see which window you're in, which is how it notices when you drift. Click it to see exactly what is recorded, to pause for 30 minutes, or to switch it on or off.",
  },
  {
    target: "plan",
    only: "desktop",
    placement: { desktop: "right" },
    title: "Your plan, beside the chat",
    body: "Whatever you tell Corvane lands on this board, under the goal it serves. When you start a task, move it to In Progress so Corvane knows what you're on. Drag the line between the board and the chat to give either more room.",
  },
  {
    target: "goals",
    only: "desktop",
    placement: { desktop: "bottom" },
    title: "Focus on one goal",
    body: "Link a task to a goal so nudges know what matters most. Click a goal to see only its tasks, and to edit, pause or complete it. Click it again for the whole board.",
  },
  {
    target: "plan",
    only: "mobile",
    placement: { mobile: "top" },
    title: "Your plan, in one place",
    body: "Everything you tell Corvane lands in Tasks, grouped under the goal it serves. Link a task to a goal so nudges know what matters most. Tap a goal there to see only its tasks, or to edit it.",
  },
];

/** The steps of a run on `shell`: those for every shell and those for this one. */
export function stepsFor(shell: Shell): TourStep[] {
  return tourSteps.filter((step) => step.only === undefined || step.only === shell);
}

/** The side the card prefers for a step on `shell`; "bottom" when the step names none. */
export function preferredSide(step: TourStep, shell: Shell): TourSide {
  return step.placement?.[shell] ?? "bottom";
}

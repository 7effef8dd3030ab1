/*
 * The try-out mode of the stand-in service (`scripts/start.sh` without a
 * configured service): one ready account with a small plan and a short chat,
 * so the board, the chat and the profile have something to show at once, and
 * every mail printed as the link it would carry.
 */
import { randomUUID } from "node:crypto";
import { CURRENT_CONSENT_VERSION, type Mail, type Store, type Task } from "./store";

/**
 * A throw-away account of a local, in-memory service, so its password may be
 * printed. Its id stays the same from run to run, so what the program keeps
 * per user on this machine (the onboarding tour seen once) still fits it.
 */
export const TRY_OUT_ACCOUNT = {
  id: "7e57a11c-0000-4000-8000-000000000001",
  email: "try@corvane.test",
  password: "try-corvane",
  displayName: "Robin",
};

const DAY_MS = 24 * 60 * 60 * 1000;
const isoTime = (offsetMs: number) => new Date(Date.now() + offsetMs).toISOString();
const isoDate = (offsetDays: number) => isoTime(offsetDays * DAY_MS).slice(0, 10);

interface PlannedTask {
  title: string;
  status: Task["status"];
  priority: Task["priority"];
  due?: number;
  description?: string;
}

const plan: Array<{ goal: string | null; description?: string; target?: number; tasks: PlannedTask[] }> = [
  {
    goal: "Ship the quarterly report",
    description: "Numbers, summary and review before Friday.",
    target: 5,
    tasks: [
      { title: "Gather the sales numbers", status: "in_progress", priority: "high" },
      { title: "Draft the summary", status: "pending", priority: "medium", due: 3 },
      { title: "Send the report for review", status: "pending", priority: "medium", due: 5 },
    ],
  },
  {
    goal: "Run a 10 km race",
    target: 60,
    tasks: [
      { title: "Sign up for the autumn run", status: "done", priority: "low" },
      { title: "Three runs this week", status: "pending", priority: "medium" },
    ],
  },
  {
    goal: null,
    tasks: [
      { title: "Renew the passport", status: "blocked", priority: "medium", description: "Waiting for the new photos." },
      { title: "Call the dentist", status: "pending", priority: "low" },
    ],
  },
];

const chat: Array<["user" | "assistant", string]> = [
  ["user", "I need to get the quarterly report out by Friday and I keep putting it off."],
  [
    "assistant",
    "Let's make it smaller. I put three tasks on your board under **Ship the quarterly report**: gather the numbers, draft the summary, send it for review. The numbers are the quickest start.",
  ],
  ["user", "Okay, starting on the numbers now."],
  ["assistant", "Good. *Gather the sales numbers* is In Progress now. I'll check in later."],
];

/** Makes the try-out account, verified and with monitoring decided (off). */
export function seedTryOutAccount(store: Store): void {
  const { id, email, password, displayName } = TRY_OUT_ACCOUNT;
  const account = store.createAccount(email, password, displayName, id);
  account.is_verified = true;
  const data = store.dataOf(account);
  // Decided, so the first screen after signing in is the board; monitoring
  // stays off, since no watcher runs beside a build from the repository.
  data.consent = {
    monitoring_active: false,
    activity_consent: false,
    activity_consent_version: CURRENT_CONSENT_VERSION,
    activity_consent_at: isoTime(-DAY_MS),
  };

  let age = plan.length + 10;
  for (const { goal, description, target, tasks } of plan) {
    let goalId: string | null = null;
    if (goal !== null) {
      goalId = randomUUID();
      data.goals.push({
        id: goalId,
        title: goal,
        description: description ?? null,
        target_date: target === undefined ? null : isoDate(target),
        status: "active",
        created_at: isoTime(-age-- * 60_000),
      });
    }
    for (const task of tasks) {
      const created = isoTime(-age-- * 60_000);
      data.tasks.push({
        id: randomUUID(),
        title: task.title,
        description: task.description ?? null,
        status: task.status,
        priority: task.priority,
        goal_id: goalId,
        due_date: task.due === undefined ? null : isoDate(task.due),
        created_at: created,
        updated_at: created,
      });
    }
  }
  const draft = data.tasks.find((task) => task.title === "Draft the summary");
  if (draft) data.comments.push({ id: randomUUID(), task_id: draft.id, body: "Use last quarter's outline.", created_at: isoTime(-60_000) });

  chat.forEach(([role, content], index) => {
    data.messages.push({ id: randomUUID(), role, content, created_at: isoTime((index - chat.length) * 60_000) });
  });
}

/** Quoted for a POSIX shell when it holds anything but plain path characters. */
function shellWord(text: string): string {
  return /^[\w./+-]+$/.test(text) ? text : `'${text.replaceAll("'", `'\\''`)}'`;
}

/**
 * A mail as one terminal line: the link it would carry, given as the command
 * that hands it to the running program (a second start passes its link on).
 */
export function mailLine(mail: Mail, program?: string): string {
  const link = shellWord(mail.deepLink);
  return `stand-in mail to ${mail.to} (${mail.kind}): ${program ? `${shellWord(program)} ${link}` : link}`;
}

/*
 * An account's data: tasks, goals, comments, consent, nudges, the chat
 * history, reports, activity readings and the export. Every route needs a
 * valid bearer token.
 */
import { randomUUID } from "node:crypto";
import {
  created,
  HttpError,
  noContent,
  ok,
  optionalString,
  requireBoolean,
  requireOneOf,
  requireString,
  type RequestContext,
  type Router,
} from "./http";
import { parseMultipart } from "./multipart";
import { CURRENT_CONSENT_VERSION, now, publicUser, type AccountData, type Goal, type Store, type Task } from "./store";

const TASK_STATUSES = ["pending", "in_progress", "blocked", "done", "dropped"] as const;
const PRIORITIES = ["low", "medium", "high"] as const;
const GOAL_STATUSES = ["active", "paused", "completed"] as const;
const HISTORY_PAGE_LIMIT = 100;

const normalTitle = (title: string) => title.trim().toLowerCase().replace(/\s+/g, " ");

/**
 * A create whose title clashes with an existing item is refused with a
 * duplicate detail unless forced: the same title, or one containing the other.
 */
function refuseDuplicate(title: string, existing: Array<{ id: string; title: string; status: string }>): void {
  const wanted = normalTitle(title);
  const same = existing.filter((item) => normalTitle(item.title) === wanted);
  const similar = existing.filter((item) => {
    const other = normalTitle(item.title);
    return other !== wanted && Math.min(other.length, wanted.length) >= 4 && (other.includes(wanted) || wanted.includes(other));
  });
  const clash = same.length > 0 ? { code: "duplicate_title", items: same } : { code: "similar_title", items: similar };
  if (clash.items.length === 0) return;
  throw new HttpError(409, {
    code: clash.code,
    existing: clash.items.map(({ id, title: itemTitle, status }) => ({ id, title: itemTitle, status })),
  });
}

function requireTitle(body: Record<string, unknown>): string {
  const title = requireString(body, "title").trim();
  if (!title) throw new HttpError(422, "title must not be empty");
  return title;
}

function findById<T extends { id: string }>(items: T[], id: string, kind: string): T {
  const item = items.find((candidate) => candidate.id === id);
  if (!item) throw new HttpError(404, `${kind} not found`);
  return item;
}

function consentRecord(data: AccountData) {
  const consent = data.consent;
  return {
    ...consent,
    current_version: CURRENT_CONSENT_VERSION,
    needs_decision: consent.activity_consent === null || (consent.activity_consent_version ?? 0) < CURRENT_CONSENT_VERSION,
  };
}

export function addDataRoutes(router: Router, store: Store): void {
  const dataOf = (context: RequestContext) => {
    const account = store.authenticate(context.headers.authorization);
    return { account, data: store.dataOf(account) };
  };

  // -- tasks --------------------------------------------------------------------
  router.add("GET", "/tasks", (context) => ok(dataOf(context).data.tasks));

  router.add("POST", "/tasks", (context) => {
    const { data } = dataOf(context);
    const body = context.json();
    const title = requireTitle(body);
    if (context.query.get("force") !== "true") refuseDuplicate(title, data.tasks);
    const goalId = optionalString(body, "goal_id") ?? null;
    if (goalId) findById(data.goals, goalId, "Goal");
    const task: Task = {
      id: randomUUID(),
      title,
      description: optionalString(body, "description") ?? null,
      status: "pending",
      priority: body.priority === undefined ? "medium" : requireOneOf(body, "priority", PRIORITIES),
      goal_id: goalId,
      due_date: optionalString(body, "due_date") ?? null,
      created_at: now(),
      updated_at: now(),
    };
    data.tasks.push(task);
    return created(task);
  });

  router.add("PATCH", "/tasks/:id", (context) => {
    const { data } = dataOf(context);
    const task = findById(data.tasks, context.params.id, "Task");
    const body = context.json();
    if (body.title !== undefined) task.title = requireTitle(body);
    if (body.description !== undefined) task.description = optionalString(body, "description") ?? null;
    if (body.status !== undefined) task.status = requireOneOf(body, "status", TASK_STATUSES);
    if (body.priority !== undefined) task.priority = requireOneOf(body, "priority", PRIORITIES);
    if (body.goal_id !== undefined) {
      const goalId = optionalString(body, "goal_id") ?? null;
      if (goalId) findById(data.goals, goalId, "Goal");
      task.goal_id = goalId;
    }
    if (body.due_date !== undefined) task.due_date = optionalString(body, "due_date") ?? null;
    task.updated_at = now();
    return ok(task);
  });

  router.add("DELETE", "/tasks/:id", (context) => {
    const { data } = dataOf(context);
    const task = findById(data.tasks, context.params.id, "Task");
    data.tasks = data.tasks.filter((candidate) => candidate !== task);
    data.comments = data.comments.filter((comment) => comment.task_id !== task.id);
    return noContent();
  });

  router.add("GET", "/tasks/:id/comments", (context) => {
    const { data } = dataOf(context);
    const task = findById(data.tasks, context.params.id, "Task");
    return ok(data.comments.filter((comment) => comment.task_id === task.id).map(({ task_id: _t, ...comment }) => comment));
  });

  router.add("POST", "/tasks/:id/comments", (context) => {
    const { data } = dataOf(context);
    const task = findById(data.tasks, context.params.id, "Task");
    const text = requireString(context.json(), "body").trim();
    if (!text) throw new HttpError(422, "body must not be empty");
    const comment = { id: randomUUID(), task_id: task.id, body: text, created_at: now() };
    data.comments.push(comment);
    const { task_id: _taskId, ...answer } = comment;
    return created(answer);
  });

  // -- goals --------------------------------------------------------------------
  router.add("GET", "/goals", (context) => ok(dataOf(context).data.goals));

  router.add("POST", "/goals", (context) => {
    const { data } = dataOf(context);
    const body = context.json();
    const title = requireTitle(body);
    if (context.query.get("force") !== "true") refuseDuplicate(title, data.goals);
    const goal: Goal = {
      id: randomUUID(),
      title,
      description: optionalString(body, "description") ?? null,
      target_date: optionalString(body, "target_date") ?? null,
      status: "active",
      created_at: now(),
    };
    data.goals.push(goal);
    return created(goal);
  });

  router.add("PATCH", "/goals/:id", (context) => {
    const { data } = dataOf(context);
    const goal = findById(data.goals, context.params.id, "Goal");
    const body = context.json();
    if (body.title !== undefined) goal.title = requireTitle(body);
    if (body.description !== undefined) goal.description = optionalString(body, "description") ?? null;
    if (body.target_date !== undefined) goal.target_date = optionalString(body, "target_date") ?? null;
    if (body.status !== undefined) goal.status = requireOneOf(body, "status", GOAL_STATUSES);
    return ok(goal);
  });

  router.add("DELETE", "/goals/:id", (context) => {
    const { data } = dataOf(context);
    const goal = findById(data.goals, context.params.id, "Goal");
    data.goals = data.goals.filter((candidate) => candidate !== goal);
    // The goal's tasks stay, without a goal.
    for (const task of data.tasks) if (task.goal_id === goal.id) task.goal_id = null;
    return noContent();
  });

  // -- consent and pause ------------------------------------------------------
  router.add("GET", "/consent", (context) => ok(consentRecord(dataOf(context).data)));

  router.add("PUT", "/consent", (context) => {
    const { data } = dataOf(context);
    const granted = requireBoolean(context.json(), "granted");
    data.consent = {
      monitoring_active: granted,
      activity_consent: granted,
      activity_consent_version: CURRENT_CONSENT_VERSION,
      activity_consent_at: now(),
    };
    return ok(consentRecord(data));
  });

  router.add("POST", "/nudges/snooze", (context) => {
    const { data } = dataOf(context);
    const minutes = context.json().minutes;
    if (typeof minutes !== "number" || !Number.isInteger(minutes) || minutes <= 0) {
      throw new HttpError(422, "minutes must be a positive integer");
    }
    data.snoozedUntil = new Date(Date.now() + minutes * 60_000).toISOString();
    return noContent();
  });

  router.add("DELETE", "/nudges/snooze", (context) => {
    dataOf(context).data.snoozedUntil = null;
    return noContent();
  });

  // -- nudges -------------------------------------------------------------------
  router.add("GET", "/nudges/pending", (context) => ok(dataOf(context).data.nudges.filter((nudge) => nudge.responded_at === null)));

  router.add("POST", "/nudges/:id/speak", (context) => {
    const { data } = dataOf(context);
    findById(data.nudges, context.params.id, "Nudge");
    return ok({ audio_base64: silentWav().toString("base64"), audio_format: "wav" });
  });

  router.add("POST", "/nudges/:id/answer", (context) => {
    const { data } = dataOf(context);
    const nudge = findById(data.nudges, context.params.id, "Nudge");
    const parts = parseMultipart(context.headers["content-type"], context.raw);
    const file = parts.find((part) => part.name === "file" && part.filename !== undefined);
    if (!file || file.data.length === 0) throw new HttpError(422, "field file with a recording is required");
    nudge.responded_at = now();
    // A side-task answer moves its task into progress.
    const task = nudge.task_id ? data.tasks.find((candidate) => candidate.id === nudge.task_id) : undefined;
    if (task && nudge.nudge_type === "side_task") {
      task.status = "in_progress";
      task.updated_at = now();
      return ok({ moved: true });
    }
    return ok({ moved: false });
  });

  // -- chat history -------------------------------------------------------------
  router.add("GET", "/voice/messages", (context) => {
    const { data } = dataOf(context);
    const limit = Math.min(Number(context.query.get("limit") ?? 20) || 20, HISTORY_PAGE_LIMIT);
    const before = context.query.get("before");
    const end = before ? data.messages.findIndex((message) => message.id === before) : data.messages.length;
    if (end < 0) throw new HttpError(404, "Message not found");
    const start = Math.max(0, end - limit);
    return ok({ messages: data.messages.slice(start, end), has_more: start > 0 });
  });

  router.add("POST", "/voice/chat", (context) => {
    const { data } = dataOf(context);
    const text = requireString(context.json(), "text").trim();
    if (!text) throw new HttpError(422, "text must not be empty");
    const reply = assistantReply(text);
    data.messages.push(
      { id: randomUUID(), role: "user", content: text, created_at: now() },
      { id: randomUUID(), role: "assistant", content: reply, created_at: now() },
    );
    return ok({ reply });
  });

  // -- reports, activity, export -----------------------------------------------
  router.add("POST", "/reports", (context) => {
    const { data } = dataOf(context);
    const body = context.json();
    const report = {
      id: randomUUID(),
      source: requireOneOf(body, "source", ["assistant_message", "nudge"] as const),
      source_id: optionalString(body, "source_id") ?? null,
      content: requireString(body, "content"),
      reason: optionalString(body, "reason") ?? null,
      created_at: now(),
    };
    data.reports.push(report);
    return created({ id: report.id });
  });

  router.add("GET", "/activity/recent", (context) => ok(dataOf(context).data.activity.slice(-20)));

  router.add("GET", "/export", (context) => {
    const { account, data } = dataOf(context);
    return ok({
      user: publicUser(account),
      consent: consentRecord(data),
      tasks: data.tasks,
      goals: data.goals,
      comments: data.comments,
      messages: data.messages,
      nudges: data.nudges,
      activity: data.activity,
      reports: data.reports,
    });
  });
}

/** The stand-in's assistant: an echo, so tests can tell replies apart. */
export function assistantReply(text: string): string {
  return `You said: ${text}`;
}

/** A quarter second of silence as a WAV file (24 kHz, mono, 16-bit). */
export function silentWav(): Buffer {
  const sampleRate = 24_000;
  const dataBytes = (sampleRate / 4) * 2;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write("WAVE", 8, "ascii");
  header.write("fmt ", 12, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(dataBytes, 40);
  return Buffer.concat([header, Buffer.alloc(dataBytes)]);
}

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { startService, type StandInService } from "./server";
import type { Mail } from "./store";
import { mailLine, seedTryOutAccount, TRY_OUT_ACCOUNT } from "./tryOut";

let service: StandInService;

beforeAll(async () => {
  service = await startService({ port: 0 });
});
afterAll(() => service.close());
beforeEach(() => service.reset());

interface Answer {
  status: number;
  // Answers are checked field by field.
  body: any;
  headers: Headers;
}

async function call(
  method: string,
  path: string,
  options: { body?: unknown; token?: string; raw?: BodyInit; headers?: Record<string, string> } = {},
): Promise<Answer> {
  const headers: Record<string, string> = { ...options.headers };
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  let body = options.raw;
  if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(options.body);
  }
  const response = await fetch(service.url + path, { method, headers, body });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : undefined, headers: response.headers };
}

async function signUp(email = "ada@example.com", password = "Pa55word!") {
  const answer = await call("POST", "/auth/signup", { body: { email, password, display_name: "Ada" } });
  expect(answer.status).toBe(201);
  return answer.body as { access_token: string; refresh_token: string; user: { id: string; is_verified: boolean } };
}

describe("conventions", () => {
  it("answers a preflight for the page origin with the bearer and JSON headers", async () => {
    const response = await fetch(`${service.url}/auth/login`, {
      method: "OPTIONS",
      headers: {
        Origin: "corvane://localhost",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,content-type",
      },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get("access-control-allow-origin")).toBe("corvane://localhost");
    expect(response.headers.get("access-control-allow-headers")).toBe("authorization,content-type");
    expect(response.headers.get("access-control-allow-methods")).toContain("PATCH");
  });

  it.each([
    ["an unknown path", "GET", "/nowhere", undefined, 404],
    ["a wrong method", "PUT", "/auth/login", undefined, 405],
    ["a body that is not JSON", "POST", "/auth/login", "{oops", 422],
    ["a field of the wrong type", "POST", "/auth/login", JSON.stringify({ email: 1, password: "x" }), 422],
  ])("answers %s with a detail", async (_case, method, path, raw, status) => {
    const answer = await call(method, path, { raw, headers: raw ? { "Content-Type": "application/json" } : {} });
    expect(answer.status).toBe(status);
    expect(answer.body).toEqual({ detail: expect.any(String) });
  });

  it.each([
    ["no bearer", undefined],
    ["an unknown bearer", "forged"],
  ])("answers 401 for %s", async (_case, token) => {
    expect((await call("GET", "/tasks", { token })).status).toBe(401);
  });

  it("injected failures answer the next matching requests, then stop", async () => {
    const { access_token } = await signUp();
    service.inject({ method: "POST", path: "/account/delete-data", status: 503, detail: "Deletion paused", count: 1 });
    expect(await call("POST", "/account/delete-data", { token: access_token, body: { password: "Pa55word!" } })).toMatchObject({
      status: 503,
      body: { detail: "Deletion paused" },
    });
    expect((await call("POST", "/account/delete-data", { token: access_token, body: { password: "Pa55word!" } })).status).toBe(200);
  });

  it("an injected answer can carry a whole body of any shape, also with a success status", async () => {
    const { access_token } = await signUp();
    service.inject({ method: "GET", path: "/tasks", status: 200, body: { tasks: [null] } });
    expect(await call("GET", "/tasks", { token: access_token })).toMatchObject({ status: 200, body: { tasks: [null] } });
    expect(await call("GET", "/tasks", { token: access_token })).toMatchObject({ status: 200, body: [] });
  });
});

describe("accounts and sessions", () => {
  it("signs up unverified, refuses a second account for the same address in any case, and mails a link", async () => {
    const session = await signUp("Ada@Example.com");
    expect(session.user).toMatchObject({ email: "ada@example.com", is_verified: false, display_name: "Ada" });
    expect((await call("POST", "/auth/signup", { body: { email: "ADA@example.com", password: "Pa55word!" } })).status).toBe(409);
    expect(service.outbox("ada@example.com")).toEqual([
      expect.objectContaining({ kind: "verify-email", path: expect.stringMatching(/^\/verify-email\?token=/) }),
    ]);
  });

  it("refuses a short password and a wrong sign-in", async () => {
    expect((await call("POST", "/auth/signup", { body: { email: "a@b.co", password: "1234567" } })).status).toBe(422);
    await signUp();
    expect((await call("POST", "/auth/login", { body: { email: "ada@example.com", password: "nope-nope" } })).status).toBe(401);
    expect((await call("POST", "/auth/login", { body: { email: "ada@example.com", password: "Pa55word!" } })).status).toBe(200);
  });

  it("expired access tokens are refused while the refresh token still renews them", async () => {
    const { access_token, refresh_token } = await signUp();
    service.expireAccessTokens();
    expect((await call("GET", "/auth/me", { token: access_token })).status).toBe(401);
    const renewed = await call("POST", "/auth/refresh", { body: { refresh_token } });
    expect(renewed.status).toBe(200);
    expect((await call("GET", "/auth/me", { token: renewed.body.access_token })).status).toBe(200);
    expect((await call("POST", "/auth/refresh", { body: { refresh_token: "forged" } })).status).toBe(401);
  });

  it("a verification token works once", async () => {
    const { access_token } = await signUp();
    const [{ token }] = service.outbox();
    expect((await call("POST", "/auth/verify-email", { body: { token } })).status).toBe(204);
    expect((await call("POST", "/auth/verify-email", { body: { token } })).status).toBe(400);
    expect((await call("GET", "/auth/me", { token: access_token })).body.is_verified).toBe(true);
  });

  it("a reset token works once, changes the password and ends every session", async () => {
    const { refresh_token } = await signUp();
    expect((await call("POST", "/auth/forgot-password", { body: { email: "nobody@example.com" } })).status).toBe(204);
    expect((await call("POST", "/auth/forgot-password", { body: { email: " ADA@example.com " } })).status).toBe(204);
    const reset = service.outbox().find((mail) => mail.kind === "reset-password")!;
    const body = { token: reset.token, new_password: "N3wPassword" };
    expect((await call("POST", "/auth/reset-password", { body })).status).toBe(204);
    expect((await call("POST", "/auth/reset-password", { body })).status).toBe(400);
    expect((await call("POST", "/auth/refresh", { body: { refresh_token } })).status).toBe(401);
    expect((await call("POST", "/auth/login", { body: { email: "ada@example.com", password: "N3wPassword" } })).status).toBe(200);
  });

  it.each([
    ["/account/delete-data", { password: "wrong-one" }],
    ["/account/delete", { password: "wrong-one" }],
    ["/auth/me/password", { current_password: "wrong-one", new_password: "N3wPassword" }],
  ])("%s answers a wrong password with 400, never 401", async (path, body) => {
    const { access_token } = await signUp();
    expect((await call("POST", path, { token: access_token, body })).status).toBe(400);
  });

  it("a password change signs out other devices and gives this one a new refresh token", async () => {
    const { access_token, refresh_token } = await signUp();
    const changed = await call("POST", "/auth/me/password", {
      token: access_token,
      body: { current_password: "Pa55word!", new_password: "N3wPassword" },
    });
    expect(changed.body.refresh_token).toEqual(expect.any(String));
    expect((await call("POST", "/auth/refresh", { body: { refresh_token } })).status).toBe(401);
    expect((await call("POST", "/auth/refresh", { body: { refresh_token: changed.body.refresh_token } })).status).toBe(200);
    expect((await call("GET", "/auth/me", { token: access_token })).status).toBe(200);
  });

  it("deleting data gives the counts; deleting the account ends it", async () => {
    const { access_token } = await signUp();
    await call("POST", "/tasks", { token: access_token, body: { title: "Write the report", priority: "high" } });
    await call("POST", "/goals", { token: access_token, body: { title: "Ship it" } });
    const deleted = await call("POST", "/account/delete-data", { token: access_token, body: { password: "Pa55word!" } });
    expect(deleted.body.deleted).toMatchObject({ tasks: 1, goals: 1, messages: 0 });
    expect((await call("GET", "/tasks", { token: access_token })).body).toEqual([]);

    expect((await call("POST", "/account/delete", { token: access_token, body: { password: "Pa55word!" } })).status).toBe(204);
    expect((await call("GET", "/auth/me", { token: access_token })).status).toBe(401);
    expect((await call("POST", "/auth/login", { body: { email: "ada@example.com", password: "Pa55word!" } })).status).toBe(401);
  });
});

describe("account data", () => {
  it("refuses a duplicate or similar task title with the duplicate detail unless forced", async () => {
    const { access_token: token } = await signUp();
    const first = await call("POST", "/tasks", { token, body: { title: "Write report", priority: "medium" } });
    const duplicate = await call("POST", "/tasks", { token, body: { title: " write REPORT ", priority: "low" } });
    expect(duplicate).toMatchObject({
      status: 409,
      body: { detail: { code: "duplicate_title", existing: [{ id: first.body.id, title: "Write report", status: "pending" }] } },
    });
    const similar = await call("POST", "/tasks", { token, body: { title: "Write report draft", priority: "low" } });
    expect(similar.body.detail.code).toBe("similar_title");
    expect((await call("POST", "/tasks?force=true", { token, body: { title: "Write report", priority: "low" } })).status).toBe(201);
  });

  it("deleting a goal keeps its tasks without a goal", async () => {
    const { access_token: token } = await signUp();
    const goal = await call("POST", "/goals", { token, body: { title: "Launch" } });
    const task = await call("POST", "/tasks", { token, body: { title: "Landing page", priority: "high", goal_id: goal.body.id } });
    expect((await call("DELETE", `/goals/${goal.body.id}`, { token })).status).toBe(204);
    expect((await call("GET", "/tasks", { token })).body).toEqual([expect.objectContaining({ id: task.body.id, goal_id: null })]);
  });

  it("consent starts undecided and a choice decides it", async () => {
    const { access_token: token } = await signUp();
    expect((await call("GET", "/consent", { token })).body).toMatchObject({ needs_decision: true, monitoring_active: false });
    const chosen = await call("PUT", "/consent", { token, body: { granted: true } });
    expect(chosen.body).toMatchObject({ needs_decision: false, monitoring_active: true, activity_consent: true });
    expect((await call("PUT", "/consent", { token, body: { granted: "yes" } })).status).toBe(422);
  });

  it("pages the chat history from the newest, oldest first within a page", async () => {
    const { access_token: token } = await signUp();
    for (const text of ["one", "two", "three"]) await call("POST", "/voice/chat", { token, body: { text } });
    const newest = await call("GET", "/voice/messages?limit=4", { token });
    expect(newest.body.messages.map((message: { content: string }) => message.content)).toEqual([
      "two",
      "You said: two",
      "three",
      "You said: three",
    ]);
    expect(newest.body.has_more).toBe(true);
    const older = await call("GET", `/voice/messages?limit=4&before=${newest.body.messages[0].id}`, { token });
    expect(older.body).toMatchObject({ has_more: false, messages: [{ content: "one" }, { content: "You said: one" }] });
  });

  it("takes a spoken nudge answer as multipart form data and moves a side task", async () => {
    const { access_token: token } = await signUp();
    const task = await call("POST", "/tasks", { token, body: { title: "Reply to Sam", priority: "low" } });
    const nudge = await call("POST", "/__test__/nudges", {
      body: { email: "ada@example.com", nudge_type: "side_task", content: "Do it now?", task_id: task.body.id },
    });
    expect((await call("GET", "/nudges/pending", { token })).body).toHaveLength(1);
    const form = new FormData();
    form.append("file", new Blob([new Uint8Array(2_000)], { type: "audio/webm" }), "audio.webm");
    const answer = await call("POST", `/nudges/${nudge.body.id}/answer`, { token, raw: form });
    expect(answer).toMatchObject({ status: 200, body: { moved: true } });
    expect((await call("GET", "/nudges/pending", { token })).body).toEqual([]);
    expect((await call("POST", `/nudges/${nudge.body.id}/speak`, { token })).body).toMatchObject({ audio_format: "wav" });
  });
});

describe("voice socket", () => {
  function open(token: string) {
    const socket = new WebSocket(`${service.url.replace("http", "ws")}/voice/ws?token=${encodeURIComponent(token)}`);
    const messages: unknown[] = [];
    socket.on("message", (data, isBinary) => messages.push(isBinary ? { bytes: (data as Buffer).length } : JSON.parse(String(data))));
    return { socket, messages };
  }

  it("answers an utterance with transcript, reply, one audio chunk and done", async () => {
    const { access_token } = await signUp();
    const { socket, messages } = open(access_token);
    await new Promise((resolve) => socket.once("open", resolve));
    socket.send(new Uint8Array(3_000));
    socket.send(JSON.stringify({ type: "end", mime: "audio/webm" }));
    await expect.poll(() => messages.at(-1)).toEqual({ type: "done" });
    expect(messages).toEqual([
      { type: "transcript", text: "Stand-in transcript" },
      { type: "delta", text: "You said: Stand-in transcript" },
      { type: "response", text: "You said: Stand-in transcript" },
      { type: "audio_chunk", seq: 0, format: "pcm_s16le_24000" },
      { bytes: 4_800 },
      { type: "done" },
    ]);
    socket.close();
  });

  it("streams the reply in pieces and odd-sized tone chunks, records the utterance and counts cancels", async () => {
    const { access_token } = await signUp();
    await call("POST", "/__test__/voice", { body: { transcript: "move it", deltaPieces: 3, audioChunks: 2, chunkBytes: 4_801 } });
    const { socket, messages } = open(access_token);
    await new Promise((resolve) => socket.once("open", resolve));
    socket.send(new Uint8Array(100));
    socket.send(JSON.stringify({ type: "cancel" }));
    socket.send(new Uint8Array(2_000));
    socket.send(JSON.stringify({ type: "end", mime: "audio/webm;codecs=opus" }));
    await expect.poll(() => messages.at(-1)).toEqual({ type: "done" });
    const deltas = messages.filter((message) => (message as { type?: string }).type === "delta");
    expect(deltas).toHaveLength(3);
    expect(deltas.map((delta) => (delta as { text: string }).text).join("")).toBe("You said: move it");
    expect(messages.filter((message) => "bytes" in (message as object))).toEqual([{ bytes: 4_801 }, { bytes: 4_801 }]);
    expect(service.voice.utterances).toEqual([{ bytes: 2_000, mime: "audio/webm;codecs=opus" }]);
    expect(service.voice.cancels).toBe(1);
    socket.close();
  });

  it("answers with an error message when told to, and with 'No audio received' for an empty utterance", async () => {
    const { access_token } = await signUp();
    const { socket, messages } = open(access_token);
    await new Promise((resolve) => socket.once("open", resolve));
    socket.send(JSON.stringify({ type: "end" }));
    await call("POST", "/__test__/voice", { body: { failWith: "Speech service unavailable" } });
    socket.send(new Uint8Array(10));
    socket.send(JSON.stringify({ type: "end" }));
    await expect
      .poll(() => messages)
      .toEqual([
        { type: "error", message: "No audio received" },
        { type: "error", message: "Speech service unavailable" },
      ]);
    socket.close();
  });

  it("closes with 1008 for an expired token", async () => {
    const { access_token } = await signUp();
    service.expireAccessTokens();
    const { socket } = open(access_token);
    const code = await new Promise((resolve) => socket.once("close", resolve));
    expect(code).toBe(1008);
  });
});

describe("profile, pause and export", () => {
  it("a display name is trimmed, and one of only spaces becomes null", async () => {
    const { access_token } = await signUp();
    expect((await call("PATCH", "/auth/me", { token: access_token, body: { display_name: "  Wren " } })).body.display_name).toBe("Wren");
    expect((await call("PATCH", "/auth/me", { token: access_token, body: { display_name: "   " } })).body.display_name).toBeNull();
    expect((await call("PATCH", "/auth/me", { token: access_token, body: { display_name: null } })).body.display_name).toBeNull();
  });

  it("signing out everywhere ends every session, this one included", async () => {
    const first = await signUp();
    const second = (await call("POST", "/auth/login", { body: { email: "ada@example.com", password: "Pa55word!" } })).body;
    expect((await call("POST", "/auth/logout-all", { token: first.access_token })).status).toBe(204);
    for (const session of [first, second]) {
      expect((await call("GET", "/auth/me", { token: session.access_token })).status).toBe(401);
      expect((await call("POST", "/auth/refresh", { body: { refresh_token: session.refresh_token } })).status).toBe(401);
    }
  });

  it.each([[0], [-5], [1.5], ["30"]])("a snooze of %j minutes is refused", async (minutes) => {
    const { access_token } = await signUp();
    expect((await call("POST", "/nudges/snooze", { token: access_token, body: { minutes } })).status).toBe(422);
  });

  it("a snooze starts and ends the service's pause; the export holds the account's data and consent", async () => {
    const { access_token } = await signUp();
    const data = service.store.dataOf(service.store.findByEmail("ada@example.com")!);
    const asked = Date.now();
    expect((await call("POST", "/nudges/snooze", { token: access_token, body: { minutes: 30 } })).status).toBe(204);
    const answered = Date.now();
    // 30 minutes from when the service took the request, however long that took.
    const until = Date.parse(data.snoozedUntil!);
    expect(until).toBeGreaterThanOrEqual(asked + 30 * 60_000);
    expect(until).toBeLessThanOrEqual(answered + 30 * 60_000);
    expect((await call("DELETE", "/nudges/snooze", { token: access_token })).status).toBe(204);
    expect(data.snoozedUntil).toBeNull();

    await call("POST", "/tasks", { token: access_token, body: { title: "Ship it" } });
    await call("PUT", "/consent", { token: access_token, body: { granted: true } });
    const exported = (await call("GET", "/export", { token: access_token })).body;
    expect(exported.user.email).toBe("ada@example.com");
    expect(exported.user.password).toBeUndefined();
    expect(exported.tasks.map((task: { title: string }) => task.title)).toEqual(["Ship it"]);
    expect(exported.consent).toMatchObject({ monitoring_active: true, needs_decision: false });
  });
});

describe("try-out mode", () => {
  it("the seeded account signs in verified and decided, with goals, tasks on them and a chat", async () => {
    seedTryOutAccount(service.store);
    const { email, password } = TRY_OUT_ACCOUNT;
    const session = await call("POST", "/auth/login", { body: { email, password } });
    expect(session.status).toBe(200);
    const token = session.body.access_token;
    expect(session.body.user).toMatchObject({ id: TRY_OUT_ACCOUNT.id, is_verified: true });
    expect((await call("GET", "/consent", { token })).body).toMatchObject({ needs_decision: false, monitoring_active: false });
    const goals = (await call("GET", "/goals", { token })).body as Array<{ id: string }>;
    const tasks = (await call("GET", "/tasks", { token })).body as Array<{ goal_id: string | null; status: string }>;
    expect(goals.length).toBeGreaterThan(0);
    for (const goal of goals) expect(tasks.some((task) => task.goal_id === goal.id)).toBe(true);
    expect(new Set(tasks.map((task) => task.status)).size).toBeGreaterThan(2);
    const chat = (await call("GET", "/voice/messages", { token })).body;
    expect(chat.messages.map((message: { role: string }) => message.role)).toContain("assistant");
  });

  it("tells of every mail as it is sent, and prints it as the command that opens its link", async () => {
    const told: Mail[] = [];
    service.store.onMail = (mail) => told.push(mail);
    try {
      await signUp();
      await call("POST", "/auth/forgot-password", { body: { email: "ada@example.com" } });
    } finally {
      service.store.onMail = undefined;
    }
    expect(told.map((mail) => mail.kind)).toEqual(["verify-email", "reset-password"]);
    expect(told).toEqual(service.outbox());
    const link = told[1].deepLink;
    expect(mailLine(told[1], "/opt/corvane/corvane")).toBe(`stand-in mail to ada@example.com (reset-password): /opt/corvane/corvane '${link}'`);
    expect(mailLine(told[1], "/home/o'neil/my build/corvane")).toBe(
      `stand-in mail to ada@example.com (reset-password): '/home/o'\\''neil/my build/corvane' '${link}'`,
    );
  });
});

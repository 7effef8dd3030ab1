import { afterEach, describe, expect, it, vi } from "vitest";
import { eventWait } from "../testing/eventWait";
import { deferred, installFakeService, json, type Reply } from "../testing/fakeService";
import { ApiClient, refreshAccessToken, REQUEST_TIMEOUT_MS } from "./client";
import { ApiError, duplicateDetail } from "./errors";
import { getAccessToken, getStoredRefreshToken, onSessionExpired, REFRESH_TOKEN_KEY, setAccessToken, storeRefreshToken } from "./session";

afterEach(() => {
  vi.useRealTimers();
});

/** A route that answers 401 to "old" bearers and 200 to any other. */
function acceptsOnly(token: string, reply: Reply = json(200, { ok: true })) {
  return (request: { headers: Record<string, string> }) =>
    request.headers.Authorization === `Bearer ${token}` ? reply : json(401, { detail: "expired" });
}

describe("requests", () => {
  it("joins base address and path without a separator and sends JSON with the bearer", async () => {
    const service = installFakeService({ "POST /tasks": json(201, { id: "t1" }) });
    setAccessToken("at-1");
    await expect(ApiClient.post("/tasks", { title: "Write" })).resolves.toEqual({ id: "t1" });
    expect(service.fetch.mock.calls[0][0]).toBe("https://api.corvane.app/tasks");
    expect(service.requests[0]).toMatchObject({
      method: "POST",
      headers: { Authorization: "Bearer at-1", "Content-Type": "application/json" },
      body: { title: "Write" },
    });
  });

  it.each([
    ["GET without a body", () => ApiClient.get("/goals"), "GET", undefined],
    ["DELETE without a body", () => ApiClient.delete("/goals/g1"), "DELETE", undefined],
    ["POST with a null body sends none", () => ApiClient.post("/account/delete", null), "POST", undefined],
    ["POST with no body sends none", () => ApiClient.post("/auth/logout-all"), "POST", undefined],
    ["PUT", () => ApiClient.put("/consent", { granted: true }), "PUT", { granted: true }],
    ["PATCH", () => ApiClient.patch("/tasks/t1", { status: "done" }), "PATCH", { status: "done" }],
  ])("%s carries the JSON content type", async (_case, call, method, body) => {
    const service = installFakeService();
    service.fetch.mockImplementation(async () => new Response("{}", { status: 200 }));
    await call();
    const [, init] = service.fetch.mock.calls[0] as [string, RequestInit];
    expect(init.method).toBe(method);
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
    expect(init.body === undefined ? undefined : JSON.parse(String(init.body))).toEqual(body);
  });

  it("an upload sends the form unchanged and no JSON content type", async () => {
    const service = installFakeService({ "POST /nudges/n1/answer": json(200, { moved: true }) });
    const form = new FormData();
    form.append("file", new Blob(["x"], { type: "audio/webm" }), "audio.webm");
    await expect(ApiClient.upload("/nudges/n1/answer", form)).resolves.toEqual({ moved: true });
    expect(service.requests[0].body).toBe(form);
    expect(service.requests[0].headers["Content-Type"]).toBeUndefined();
  });

  it("sends no bearer while no access token is held", async () => {
    const service = installFakeService({ "POST /auth/login": json(200, {}) });
    await ApiClient.post("/auth/login", { email: "a@b.c", password: "pw" });
    expect(service.requests[0].headers.Authorization).toBeUndefined();
  });
});

describe("answers", () => {
  it("204 gives nothing without reading a body", async () => {
    installFakeService({ "DELETE /tasks/t1": { status: 204 } });
    await expect(ApiClient.delete("/tasks/t1")).resolves.toBeUndefined();
  });

  it("a success with an empty body gives nothing instead of a parse failure", async () => {
    installFakeService({ "POST /auth/forgot-password": { status: 200, text: "" } });
    await expect(ApiClient.post("/auth/forgot-password", { email: "a@b.c" })).resolves.toBeUndefined();
  });

  it("a success whose body is not JSON fails with the parse error", async () => {
    installFakeService({ "GET /export": { status: 200, text: "<html>" } });
    await expect(ApiClient.get("/export")).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each([
    ["a JSON body with a text detail", { status: 400, json: { detail: "Wrong password" } }, '{"detail":"Wrong password"}', "Wrong password"],
    ["a plain text body", { status: 502, text: "Bad Gateway" }, "Bad Gateway", undefined],
    ["JSON without detail", { status: 500, json: { error: "x" } }, '{"error":"x"}', undefined],
    ["an empty body", { status: 503, text: "" }, "", undefined],
  ])("an error answer with %s becomes an ApiError", async (_case, reply, body, detail) => {
    installFakeService({ "GET /goals": reply as Reply });
    const failure = await ApiClient.get("/goals").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ name: "ApiError", status: reply.status, message: `API ${reply.status}: ${body}` });
    expect((failure as ApiError).detail).toEqual(detail);
    expect("detail" in (failure as object)).toBe(detail !== undefined);
  });

  it("other error statuses leave the tokens untouched", async () => {
    installFakeService({ "GET /goals": json(500, { detail: "oops" }) });
    setAccessToken("at");
    storeRefreshToken("rt");
    await expect(ApiClient.get("/goals")).rejects.toBeInstanceOf(ApiError);
    expect(getAccessToken()).toBe("at");
    expect(getStoredRefreshToken()).toBe("rt");
  });
});

describe("401 handling", () => {
  it("renews the access token once and retries with it", async () => {
    const service = installFakeService({
      "POST /auth/refresh": json(200, { access_token: "fresh" }),
      "GET /tasks": acceptsOnly("fresh", json(200, [{ id: "t1" }])),
    });
    setAccessToken("stale");
    storeRefreshToken("rt");
    await expect(ApiClient.get("/tasks")).resolves.toEqual([{ id: "t1" }]);
    expect(service.sent("POST /auth/refresh")).toEqual([
      { method: "POST", path: "/auth/refresh", headers: { "Content-Type": "application/json" }, body: { refresh_token: "rt" } },
    ]);
    expect(service.sent("GET /tasks").map((request) => request.headers.Authorization)).toEqual(["Bearer stale", "Bearer fresh"]);
    expect(getAccessToken()).toBe("fresh");
    expect(getStoredRefreshToken()).toBe("rt");
  });

  it("three 401s during one refresh share it; each request retries once with the new token", async () => {
    const refreshAnswer = deferred<Reply>();
    const service = installFakeService({
      "POST /auth/refresh": () => refreshAnswer.promise,
      "GET /tasks": acceptsOnly("fresh"),
      "GET /goals": acceptsOnly("fresh"),
      "GET /consent": acceptsOnly("fresh"),
    });
    setAccessToken("stale");
    storeRefreshToken("rt");
    const calls = [ApiClient.get("/tasks"), ApiClient.get("/goals"), ApiClient.get("/consent")];
    await vi.waitFor(() => expect(service.requests).toHaveLength(4), eventWait);
    refreshAnswer.resolve(json(200, { access_token: "fresh" }));
    await expect(Promise.all(calls)).resolves.toEqual([{ ok: true }, { ok: true }, { ok: true }]);
    expect(service.sent("POST /auth/refresh")).toHaveLength(1);
    expect(service.requests.filter((request) => request.headers.Authorization === "Bearer fresh")).toHaveLength(3);

    // A 401 after that refresh has ended starts a new one.
    setAccessToken("stale");
    await ApiClient.get("/tasks");
    expect(service.sent("POST /auth/refresh")).toHaveLength(2);
  });

  it("without a stored refresh token: no refresh, tokens cleared, signal fired, ApiError 401", async () => {
    const service = installFakeService({ "GET /tasks": json(401, { detail: "Not authenticated" }) });
    const expired = vi.fn();
    onSessionExpired(expired);
    setAccessToken("stale");
    const failure = await ApiClient.get("/tasks").catch((error: unknown) => error);
    expect(failure).toMatchObject({ status: 401 });
    expect(service.sent("POST /auth/refresh")).toHaveLength(0);
    expect(getAccessToken()).toBeNull();
    expect(expired).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the refresh is refused", json(401, { detail: "bad refresh token" })],
    ["the refresh succeeds but the retry is 401 again", json(200, { access_token: "also-rejected" })],
  ])("when %s: both tokens cleared and the signal fires once per request", async (_case, refreshReply) => {
    installFakeService({ "POST /auth/refresh": refreshReply, "GET /tasks": json(401, { detail: "no" }) });
    const expired = vi.fn();
    onSessionExpired(expired);
    storeRefreshToken("rt");
    await expect(ApiClient.get("/tasks")).rejects.toMatchObject({ status: 401 });
    expect(getAccessToken()).toBeNull();
    expect(localStorage.getItem(REFRESH_TOKEN_KEY)).toBeNull();
    expect(expired).toHaveBeenCalledTimes(1);
  });

  it("signals listeners in the order they were added and stops after removal", async () => {
    installFakeService({ "GET /tasks": json(401) });
    const order: string[] = [];
    onSessionExpired(() => order.push("first"));
    const removeSecond = onSessionExpired(() => order.push("second"));
    onSessionExpired(() => order.push("third"));
    await ApiClient.get("/tasks").catch(() => undefined);
    removeSecond();
    await ApiClient.get("/tasks").catch(() => undefined);
    expect(order).toEqual(["first", "second", "third", "first", "third"]);
  });
});

describe("refreshAccessToken", () => {
  it.each([
    ["a failure status", json(500, { detail: "down" })],
    ["an answer without a token", json(200, {})],
    ["an unreadable answer", { status: 200, text: "not json" } as Reply],
  ])("gives none for %s and keeps the stored refresh token", async (_case, reply) => {
    installFakeService({ "POST /auth/refresh": reply });
    storeRefreshToken("rt");
    await expect(refreshAccessToken()).resolves.toBeNull();
    expect(getStoredRefreshToken()).toBe("rt");
  });

  it("gives none on a network failure", async () => {
    const service = installFakeService();
    service.fetch.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    storeRefreshToken("rt");
    await expect(refreshAccessToken()).resolves.toBeNull();
  });
});

describe("time limit", () => {
  it("a request without an answer fails with the transport's error after 45,000 ms, tokens untouched", async () => {
    vi.useFakeTimers();
    installFakeService({ "GET /tasks": () => new Promise<Reply>(() => undefined) });
    setAccessToken("at");
    const call = ApiClient.get("/tasks").catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    let settled = false;
    void call.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await call;
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ name: "TimeoutError" });
    expect(getAccessToken()).toBe("at");
  });

  it("a stalled refresh is bounded too: the waiting requests fail with the time-out and the session stays", async () => {
    vi.useFakeTimers();
    const service = installFakeService({
      "POST /auth/refresh": () => new Promise<Reply>(() => undefined),
      "GET /tasks": json(401),
    });
    const expired = vi.fn();
    onSessionExpired(expired);
    storeRefreshToken("rt");
    const calls = [ApiClient.get("/tasks"), ApiClient.get("/tasks")].map((call) => call.catch((error: unknown) => error));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    const failures = await Promise.all(calls);
    for (const failure of failures) expect(failure).toMatchObject({ name: "TimeoutError" });
    expect(service.sent("POST /auth/refresh")).toHaveLength(1);
    expect(getStoredRefreshToken()).toBe("rt");
    expect(expired).not.toHaveBeenCalled();
  });
});

describe("a refresh that cannot reach the service keeps the session", () => {
  it.each([
    ["a network failure", null, TypeError],
    ["a 503 answer", json(503, { detail: "maintenance" }), ApiError],
    ["a 500 answer", json(500, { detail: "oops" }), ApiError],
    ["a 408 answer", json(408, { detail: "slow" }), ApiError],
    ["a 429 answer", json(429, { detail: "busy" }), ApiError],
  ])("after %s the call fails with that error; the next call refreshes again", async (_case, refreshReply, errorType) => {
    const service = installFakeService({
      "POST /auth/refresh": refreshReply ?? json(200, { access_token: "unused" }),
      "GET /tasks": acceptsOnly("fresh"),
    });
    let offline = refreshReply === null;
    const realFetch = service.fetch.getMockImplementation()!;
    service.fetch.mockImplementation(async (input, init) => {
      if (offline && String(input).endsWith("/auth/refresh")) throw new TypeError("Failed to fetch");
      return realFetch(input, init);
    });
    const expired = vi.fn();
    onSessionExpired(expired);
    setAccessToken("stale");
    storeRefreshToken("rt");
    const failure = await ApiClient.get("/tasks").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(errorType);
    if (refreshReply) expect(failure).toMatchObject({ status: refreshReply.status });
    expect(expired).not.toHaveBeenCalled();
    expect(getStoredRefreshToken()).toBe("rt");
    expect(getAccessToken()).toBe("stale");

    // The outage is over: the next 401 refreshes again and the call succeeds.
    offline = false;
    service.routes["POST /auth/refresh"] = json(200, { access_token: "fresh" });
    await expect(ApiClient.get("/tasks")).resolves.toEqual({ ok: true });
    // (The refused connection of the offline case never reached the service.)
    expect(service.sent("POST /auth/refresh")).toHaveLength(refreshReply ? 2 : 1);
  });

  it.each(["/auth/login", "/auth/signup"])("a 401 to %s is wrong credentials: no refresh, tokens kept", async (path) => {
    const service = installFakeService({ [`POST ${path}`]: json(401, { detail: "Invalid credentials" }) });
    const expired = vi.fn();
    onSessionExpired(expired);
    storeRefreshToken("rt-from-an-offline-start");
    const failure = await ApiClient.post(path, { email: "a@b.c", password: "wrong" }).catch((error: unknown) => error);
    expect(failure).toMatchObject({ status: 401 });
    expect(service.requests.map((request) => request.path)).toEqual([path]);
    expect(expired).not.toHaveBeenCalled();
    expect(getStoredRefreshToken()).toBe("rt-from-an-offline-start");
  });
});

describe("local storage that throws", () => {
  it("reads as no refresh token and ignores writes and removals", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(getStoredRefreshToken()).toBeNull();
    expect(() => storeRefreshToken("rt")).not.toThrow();
    expect(() => storeRefreshToken(null)).not.toThrow();
  });

  it("a 401 then sends no refresh and ends the session", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const service = installFakeService({ "GET /tasks": json(401) });
    await expect(ApiClient.get("/tasks")).rejects.toMatchObject({ status: 401 });
    expect(service.sent("POST /auth/refresh")).toHaveLength(0);
  });
});

describe("duplicateDetail", () => {
  const similar = { code: "similar_title", existing: [{ id: "t1", title: "Write", status: "pending" }] };
  it.each([
    ["a 409 with a similar_title object", new ApiError(409, "", similar), similar],
    [
      "a 409 with a duplicate_title object",
      new ApiError(409, "", { ...similar, code: "duplicate_title" }),
      { ...similar, code: "duplicate_title" },
    ],
    ["a 409 with a text detail", new ApiError(409, "", "exists"), null],
    ["a 409 with another code", new ApiError(409, "", { code: "other" }), null],
    ["a 400 with the same object", new ApiError(400, "", similar), null],
    ["a plain error", new Error("409"), null],
    ["a 409 without existing", new ApiError(409, "", { code: "similar_title" }), null],
    ["a 409 whose existing is no list", new ApiError(409, "", { code: "similar_title", existing: "t1" }), null],
    ["a 409 whose existing holds null", new ApiError(409, "", { code: "similar_title", existing: [null] }), null],
    [
      "a 409 whose item has a numeric title",
      new ApiError(409, "", { code: "similar_title", existing: [{ id: "t1", title: 7, status: "pending" }] }),
      null,
    ],
    ["a 409 whose item has no status", new ApiError(409, "", { code: "similar_title", existing: [{ id: "t1", title: "Write" }] }), null],
  ])("%s", (_case, error, expected) => {
    expect(duplicateDetail(error)).toEqual(expected);
  });
});

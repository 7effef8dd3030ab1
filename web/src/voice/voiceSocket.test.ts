import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SERVICE_URL } from "../api/config";
import { getAccessToken, getStoredRefreshToken, onSessionExpired, setAccessToken, storeRefreshToken } from "../api/session";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json } from "../testing/fakeService";
import { installFakeWebSocket, type FakeWebSocket } from "../testing/fakeWebSocket";
import { SOCKET_REFRESH_TIMEOUT_MS } from "./socketRefresh";
import { OPEN_TIMEOUT_MS, openVoiceSocket, voiceSocketUrl, type VoiceMessage } from "./voiceSocket";

let sockets: ReturnType<typeof installFakeWebSocket>;
let received: VoiceMessage[];
const handler = (message: VoiceMessage) => received.push(message);
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  sockets = installFakeWebSocket();
  received = [];
});
afterEach(() => vi.useRealTimers());

/** Opens a connection with a held access token and gives it with its socket. */
async function opened(token = "tok en/+") {
  setAccessToken(token);
  const connection = openVoiceSocket(handler);
  await flush();
  const socket = sockets.sockets.at(-1)!;
  socket.open();
  return { connection: await connection, socket };
}

describe("the socket address", () => {
  it.each([
    ["https://api.example.com", "wss://api.example.com/voice/ws?token=a%2Fb%2Bc%20d"],
    ["http://127.0.0.1:8000", "ws://127.0.0.1:8000/voice/ws?token=a%2Fb%2Bc%20d"],
    ["ftp://odd", "ftp://odd/voice/ws?token=a%2Fb%2Bc%20d"],
  ])("%s gives %s", (base, url) => {
    expect(voiceSocketUrl(base, "a/b+c d")).toBe(url);
  });

  it("uses the service address from the host", async () => {
    installFakeHost({ get_api_config: () => ({ base_url: "http://127.0.0.1:8000", api_key: "" }) });
    await opened("t");
    expect(sockets.sockets[0].url).toBe("ws://127.0.0.1:8000/voice/ws?token=t");
    expect(sockets.sockets[0].binaryType).toBe("arraybuffer");
  });
});

describe("opening", () => {
  it("fails with 'voice ws open timed out' after 10 s and closes the socket", async () => {
    setAccessToken("t");
    const attempt = openVoiceSocket(handler).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(OPEN_TIMEOUT_MS - 1);
    expect(sockets.sockets[0].closeCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(attempt).resolves.toBe("voice ws open timed out");
    expect(sockets.sockets[0].closeCalls).toBe(1);
  });

  it("fails with 'voice ws failed to open' on an error before opening", async () => {
    setAccessToken("t");
    const attempt = openVoiceSocket(handler).catch((error: Error) => error.message);
    await flush();
    sockets.sockets[0].fail();
    await expect(attempt).resolves.toBe("voice ws failed to open");
  });

  it("without an access token renews it with the socket's own refresh and connects with the new one", async () => {
    const service = installFakeService({ "POST /auth/refresh": json(200, { access_token: "fresh" }) });
    storeRefreshToken("rt");
    const attempt = openVoiceSocket(handler);
    await flush();
    sockets.sockets[0].open();
    await attempt;
    expect(sockets.sockets[0].url).toBe(`${DEFAULT_SERVICE_URL.replace("https", "wss")}/voice/ws?token=fresh`);
    expect(service.sent("POST /auth/refresh")[0]).toMatchObject({
      headers: { "Content-Type": "application/json" },
      body: { refresh_token: "rt" },
    });
    expect(service.sent("POST /auth/refresh")[0].headers.Authorization).toBeUndefined();
  });

  it.each([
    ["no stored refresh token", null, null],
    ["a refused refresh", "rt", json(401, { detail: "revoked" })],
  ])("with %s: 'no access token', the tokens cleared and the session ended", async (_case, stored, reply) => {
    installFakeService(reply ? { "POST /auth/refresh": reply } : {});
    storeRefreshToken(stored);
    const expired = vi.fn();
    onSessionExpired(expired);
    await expect(openVoiceSocket(handler)).rejects.toThrow("no access token");
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getStoredRefreshToken()).toBeNull();
  });

  it("a refresh that cannot reach the service fails the open but keeps the session", async () => {
    installFakeService({ "POST /auth/refresh": () => new Promise(() => undefined) });
    storeRefreshToken("rt");
    const expired = vi.fn();
    onSessionExpired(expired);
    const attempt = openVoiceSocket(handler).catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(SOCKET_REFRESH_TIMEOUT_MS);
    await expect(attempt).resolves.toBe("no access token");
    expect(expired).not.toHaveBeenCalled();
    expect(getStoredRefreshToken()).toBe("rt");
  });
});

describe("frames", () => {
  it("pairs a header with the binary frame after it; a second header replaces the first; stray audio is dropped", async () => {
    const { socket } = await opened();
    socket.receive(new Uint8Array([9]));
    socket.receive({ type: "audio_chunk", seq: 1, format: "pcm_s16le_24000" });
    socket.receive({ type: "audio_chunk", seq: 2, format: "other" });
    socket.receive(new Uint8Array([1, 2, 3]));
    socket.receive(new Uint8Array([4]));
    socket.receive("not json");
    socket.receive({ type: "transcript", text: "hello" });
    expect(received).toEqual([
      { type: "audio_chunk", seq: 2, format: "other", bytes: new Uint8Array([1, 2, 3]) },
      { type: "transcript", text: "hello" },
    ]);
  });

  it("sends pieces as binary, the end with or without its type, and a cancel only while open", async () => {
    // jsdom reads blobs on real timers.
    vi.useRealTimers();
    setAccessToken("t");
    const attempt = openVoiceSocket(handler);
    const socket = await sockets.next(1);
    socket.open();
    const connection = await attempt;
    await connection.sendChunk(new Blob([new Uint8Array(5)]));
    await connection.endUtterance("audio/webm");
    await connection.endUtterance("");
    await connection.sendAudio(new Blob([new Uint8Array(7)], { type: "audio/mp4" }));
    connection.cancelUtterance();
    expect(socket.sent.map((item) => (typeof item === "string" ? JSON.parse(item) : item.byteLength))).toEqual([
      5,
      { type: "end", mime: "audio/webm" },
      { type: "end" },
      7,
      { type: "end", mime: "audio/mp4" },
      { type: "cancel" },
    ]);
    connection.close();
    expect(connection.isOpen()).toBe(false);
    expect(() => connection.cancelUtterance()).not.toThrow();
    await expect(connection.sendChunk(new Blob(["x"]))).rejects.toThrow("voice ws not open");
    await expect(connection.endUtterance("audio/webm")).rejects.toThrow("voice ws not open");
  });
});

describe("a refused token (close code 1008)", () => {
  async function refusedOnce(refreshReply: Parameters<typeof json>) {
    const service = installFakeService({ "POST /auth/refresh": json(...refreshReply) });
    storeRefreshToken("rt");
    const expired = vi.fn();
    onSessionExpired(expired);
    const { connection, socket } = await opened("old");
    socket.serverClose(1008);
    await flush();
    return { connection, expired, service };
  }

  it("renews once and carries on over a new connection", async () => {
    const { connection, expired } = await refusedOnce([200, { access_token: "new" }]);
    const replacement: FakeWebSocket = await sockets.next(2);
    expect(replacement.url).toContain("token=new");
    replacement.open();
    await flush();
    expect(connection.isOpen()).toBe(true);
    await connection.endUtterance("audio/webm");
    expect(replacement.sentJson).toEqual([{ type: "end", mime: "audio/webm" }]);
    replacement.receive({ type: "done" });
    expect(received).toEqual([{ type: "done" }]);

    // A second refusal ends the session: no second renewal.
    replacement.serverClose(1008);
    await flush();
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getAccessToken()).toBeNull();
    expect(getStoredRefreshToken()).toBeNull();
    expect(sockets.sockets).toHaveLength(2);
  });

  it("a refused renewal clears the tokens and ends the session", async () => {
    const { expired } = await refusedOnce([401, { detail: "revoked" }]);
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getStoredRefreshToken()).toBeNull();
    expect(sockets.sockets).toHaveLength(1);
  });

  it("a failed reconnect ends the session but keeps the tokens, so a reload can sign back in", async () => {
    const { expired } = await refusedOnce([200, { access_token: "new" }]);
    (await sockets.next(2)).fail();
    await flush();
    expect(expired).toHaveBeenCalledTimes(1);
    expect(getStoredRefreshToken()).toBe("rt");
    expect(getAccessToken()).toBe("new");
  });

  it("closed by the client while renewing: the replacement is closed, nothing is signalled", async () => {
    const { connection, expired } = await refusedOnce([200, { access_token: "new" }]);
    connection.close();
    const replacement = await sockets.next(2);
    replacement.open();
    await flush();
    expect(replacement.readyState).toBe(3);
    expect(connection.isOpen()).toBe(false);
    expect(expired).not.toHaveBeenCalled();
  });

  it("after the client's own close does nothing", async () => {
    const service = installFakeService({ "POST /auth/refresh": json(200, { access_token: "new" }) });
    storeRefreshToken("rt");
    const { connection, socket } = await opened();
    connection.close();
    socket.serverClose(1008);
    await flush();
    expect(service.requests).toHaveLength(0);
    expect(sockets.sockets).toHaveLength(1);
  });
});

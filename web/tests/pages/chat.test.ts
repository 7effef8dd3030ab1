/*
 * The chat panel's layout and keyboard use in Debian's chromium: lines under
 * a long conversation come into view, the report form takes a row of its own,
 * and the focus follows what opens and closes.
 */
import { randomUUID } from "node:crypto";
import type { Page, WebSocketRoute } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { useSuite, type TestPage } from "./harness";
import { whileTheUserSpeaks, type Heard } from "./userSpeaks";
import { makeAccount, signIn, spokenWav, voiceBrowserArgs } from "./voiceSupport";

const suite = useSuite({ browserArgs: voiceBrowserArgs(spokenWav("Plan my afternoon please")) });

beforeEach(() => suite.service.reset());

const LIST = '[data-tour="nudges"]';
const TOO_SHORT = "That was too short to hear — speak for a moment before stopping.";
const MIC_DENIED = "Microphone access was denied. Check that a microphone input exists in your system sound settings, then try again.";
const TIMED_OUT = "The assistant took too long to respond. Please try again.";
const SEND_FAILED = "Couldn't send your message. Check your connection.";
const SERVER_FAILURE = "The assistant is not available right now.";

/** An account whose chat holds `turns` typed turns, each two messages tall enough to fill the panel. */
async function accountWithHistory(turns: number) {
  const account = await makeAccount(suite.service);
  for (let turn = 1; turn <= turns; turn++) {
    await account.api("POST", "/voice/chat", { text: `Earlier question number ${turn} about the afternoon plan` });
  }
  return account;
}

/** How far the chat list is from its end, in px. */
function distanceFromEnd(page: Page): Promise<number> {
  return page.$eval(LIST, (list) => list.scrollHeight - list.scrollTop - list.clientHeight);
}

/** Whether the whole of the element with this exact text lies inside the list's visible part. */
function shownInList(page: Page, text: string): Promise<boolean> {
  return page
    .getByText(text, { exact: true })
    .last()
    .evaluate((element) => {
      const list = element.closest('[data-tour="nudges"]')!.getBoundingClientRect();
      const line = element.getBoundingClientRect();
      return line.height > 0 && line.top >= list.top - 1 && line.bottom <= list.bottom + 1;
    });
}

/** The voice socket answered by the test instead of the service: `onEnd` runs at each "end" message. */
/** What each page's fake voice socket has received of the recording under way. */
const heardBy = new WeakMap<Page, Heard>();

async function fakeVoiceSocket(page: Page, onEnd: (socket: WebSocketRoute) => void = () => undefined) {
  heardBy.set(page, { pieces: 0, bytes: 0 });
  await page.routeWebSocket(/\/voice\/ws/, (socket) => {
    socket.onMessage((message) => {
      if (typeof message !== "string") {
        const heard = heardBy.get(page)!;
        heardBy.set(page, { pieces: heard.pieces + 1, bytes: heard.bytes + message.length });
      } else if ((JSON.parse(message) as { type?: string }).type === "end") onEnd(socket);
    });
  });
}

/**
 * Taps to talk and to stop at once. The page's clock stands still meanwhile: on
 * a loaded machine the two taps may lie more than the half second apart that
 * makes a recording too short.
 */
async function tapTooShort(page: Page) {
  await page.clock.setFixedTime(new Date());
  await page.getByRole("button", { name: "Tap to talk" }).click();
  await page.getByRole("button", { name: "Tap to stop" }).click();
}

/** A spoken turn long enough to be sent, to the page's fake voice socket. */
async function speak(page: Page) {
  await page.getByRole("button", { name: "Tap to talk" }).click();
  const stop = page.getByRole("button", { name: "Tap to stop" });
  await stop.waitFor();
  await whileTheUserSpeaks(() => heardBy.get(page)!);
  await stop.click();
}

interface StatusCase {
  line: string;
  /** Runs before the page opens. */
  prepare?: (testPage: TestPage) => Promise<unknown>;
  act: (page: Page) => Promise<void>;
}

const statusCases: Array<[string, StatusCase]> = [
  [
    "the too-short text",
    {
      line: TOO_SHORT,
      act: tapTooShort,
    },
  ],
  [
    "a refused microphone",
    {
      line: MIC_DENIED,
      prepare: ({ page }) =>
        page.addInitScript(() => {
          navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("Permission denied", "NotAllowedError"));
        }),
      act: (page) => page.getByRole("button", { name: "Tap to talk" }).click(),
    },
  ],
  [
    '"Listening back..."',
    {
      line: "Listening back...",
      prepare: ({ page }) => fakeVoiceSocket(page),
      act: speak,
    },
  ],
  [
    "the service's failure text",
    {
      line: SERVER_FAILURE,
      prepare: ({ page }) => fakeVoiceSocket(page, (socket) => socket.send(JSON.stringify({ type: "error", message: SERVER_FAILURE }))),
      act: speak,
    },
  ],
  [
    "the time-out text",
    {
      line: TIMED_OUT,
      prepare: async ({ page }) => {
        await page.clock.install();
        await fakeVoiceSocket(page);
      },
      act: async (page) => {
        await speak(page);
        await page.getByText("Listening back...").waitFor();
        await page.clock.fastForward(45_000);
      },
    },
  ],
  [
    "the send-failure text",
    {
      line: SEND_FAILED,
      prepare: ({ page }) => page.route(/\/voice\/chat$/, (route) => route.fulfill({ status: 503, body: "{}" })),
      act: async (page) => {
        await page.getByRole("textbox", { name: "Message" }).fill("plan my evening");
        await page.keyboard.press("Enter");
      },
    },
  ],
];

/** Signs in to a chat of 12 typed turns, taller than the panel, and waits until the list shows its end. */
async function openLongChatAtEnd(prepare?: (testPage: TestPage) => Promise<unknown>): Promise<Page> {
  const account = await accountWithHistory(12);
  const testPage = await suite.open();
  await prepare?.(testPage);
  await signIn(testPage, account);
  const { page } = testPage;
  await page.getByText("You said: Earlier question number 12 about the afternoon plan").waitFor();
  await expect.poll(() => distanceFromEnd(page)).toBeLessThan(2);
  return page;
}

describe("a long conversation read to its end", () => {
  it.each(statusCases)("shows %s under the messages", async (_, { line, prepare, act }) => {
    const page = await openLongChatAtEnd(prepare);

    await act(page);
    await page.getByText(line, { exact: true }).waitFor();
    await expect.poll(() => shownInList(page, line)).toBe(true);
  });

  it("leaves a reader further up where they are when a line comes under the messages", async () => {
    const page = await openLongChatAtEnd();
    const list = (await page.locator(LIST).boundingBox())!;
    await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    await page.mouse.wheel(0, -400);
    await expect.poll(() => distanceFromEnd(page)).toBeGreaterThan(300);
    const readingAt = await page.$eval(LIST, (element) => element.scrollTop);

    await tapTooShort(page);
    await page.getByText(TOO_SHORT).waitFor();
    // A smooth scroll would have moved the list within these frames.
    const after = await page.$eval(LIST, async (element) => {
      for (let frame = 0; frame < 10; frame++) await new Promise(requestAnimationFrame);
      return element.scrollTop;
    });
    expect(after).toBe(readingAt);
  });

  it("shows a typed turn's reply when the refetched history still holds 20 messages", async () => {
    const page = await openLongChatAtEnd();
    const rows = await page.$eval(LIST, (list) => list.querySelectorAll("[title='Written by an AI model — it can be wrong']").length);

    await page.getByRole("textbox", { name: "Message" }).fill("one more question");
    await page.keyboard.press("Enter");
    await page.getByText("You said: one more question").waitFor();
    // The oldest two dropped out as the new two came: the count did not change.
    expect(await page.$eval(LIST, (list) => list.querySelectorAll("[title='Written by an AI model — it can be wrong']").length)).toBe(rows);
    await expect.poll(() => shownInList(page, "You said: one more question")).toBe(true);
  });
});

describe("the report form", () => {
  it("opens in its own row under the bubble, as wide as the bubble, leaving the time on one line", async () => {
    const account = await makeAccount(suite.service);
    await account.api("POST", "/voice/chat", {
      text: "Could you look over everything on my list for this week and tell me which three things matter most?",
    });
    const testPage = await suite.open();
    await signIn(testPage, account);
    const { page } = testPage;
    const bubble = page.getByText(/^You said: Could you look over/).locator("xpath=ancestor::div[contains(@class,'rounded-2xl')][1]");
    const time = page
      .locator(LIST)
      .getByText(/^\d{1,2}:\d{2}\s[ap]m$/)
      .last();
    const lineHeight = (await time.boundingBox())!.height;

    await page.getByRole("button", { name: "Report this response" }).click();
    const form = page.locator("#report-reason").locator("xpath=ancestor::div[contains(@class,'rounded-lg')][1]");
    const [bubbleBox, formBox, timeBox] = [await bubble.boundingBox(), await form.boundingBox(), await time.boundingBox()];
    expect(timeBox!.height).toBeCloseTo(lineHeight, 0);
    expect(formBox!.y).toBeGreaterThanOrEqual(timeBox!.y + timeBox!.height);
    expect(formBox!.x).toBeCloseTo(bubbleBox!.x, 0);
    expect(formBox!.width).toBeCloseTo(bubbleBox!.width, 0);
  });
});

/** The focused element's accessible name or id, as the test names it. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "(page)";
    return active.id ? `#${active.id}` : (active.getAttribute("aria-label") ?? active.textContent ?? "");
  });
}

describe("the keyboard in the chat", () => {
  it("the report form takes the focus, Escape and Cancel give it back, and the thanks keeps it", async () => {
    const account = await makeAccount(suite.service);
    await account.api("POST", "/voice/chat", { text: "hello" });
    const testPage = await suite.open();
    await signIn(testPage, account);
    const { page } = testPage;

    await page.getByRole("button", { name: "Report this response" }).focus();
    await page.keyboard.press("Enter");
    expect(await focused(page)).toBe("#report-reason");
    await page.keyboard.type("Made up");
    await page.keyboard.press("Escape");
    await page.locator("#report-reason").waitFor({ state: "detached" });
    expect(await focused(page)).toBe("Report this response");

    await page.keyboard.press("Enter");
    expect(await page.locator("#report-reason").inputValue()).toBe("");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Cancel");
    await page.keyboard.press("Enter");
    expect(await focused(page)).toBe("Report this response");

    await page.keyboard.press("Enter");
    await page.keyboard.type("Made up a task");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Send report");
    await page.keyboard.press("Enter");
    await page.getByText("Reported — thank you").waitFor();
    expect(await focused(page)).toBe("Reported — thank you");
  });

  it("opening a folded nudge moves the focus to its fold button, folding moves it back", async () => {
    const account = await makeAccount(suite.service);
    const data = suite.service.store.dataOf(suite.service.store.findByEmail(account.email)!);
    const at = new Date().toISOString();
    data.messages.push(
      { id: randomUUID(), role: "assistant", content: "[Nudge — idle_reminder] Still there?", created_at: at },
      { id: randomUUID(), role: "assistant", content: "[Nudge — next_task] Start the draft", created_at: at },
    );
    const testPage = await suite.open();
    await signIn(testPage, account);
    const { page } = testPage;

    const folded = page.locator(LIST).getByRole("button", { name: /Still there/, expanded: false });
    await folded.focus();
    await page.keyboard.press("Enter");
    expect(await focused(page)).toBe("Fold this nudge");
    await page.keyboard.press("Enter");
    await folded.waitFor();
    expect(await folded.evaluate((element) => element === document.activeElement)).toBe(true);
  });

  it("the message box shows its focus in the accent colour, as the other fields do", async () => {
    const account = await makeAccount(suite.service);
    const testPage = await suite.open();
    await signIn(testPage, account);
    const { page } = testPage;
    const box = page.getByRole("textbox", { name: "Message" });
    const frameColour = () => box.evaluate((element) => getComputedStyle(element.parentElement!).borderTopColor);
    const accent = await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.style.color = "var(--color-accent)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });
    const unfocused = await frameColour();
    expect(unfocused).not.toBe(accent);

    // From the talk button back past the (disabled) send button into the box.
    await page.getByRole("button", { name: "Tap to talk" }).focus();
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toBe("Message");
    expect(await frameColour()).toBe(accent);
    await page.keyboard.press("Tab");
    expect(await frameColour()).toBe(unfocused);
  });
});

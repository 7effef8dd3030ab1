/*
 * The assistant in Debian's chromium against the stand-in service: a spoken
 * turn through a fake microphone, a typed turn, a side-task nudge read aloud
 * and answered by voice, sound refused until a click, a report, and the
 * mobile shell around the chat.
 */
import { beforeEach, describe, expect, it } from "vitest";
import { PLAYBACK_LEAD_S } from "../../src/voice/pcmPlayer";
import { useSuite } from "./harness";
import { whileTheUserSpeaks } from "./userSpeaks";
import { makeAccount, openSignedIn, recordPageSound, signIn, spokenWav, voiceBrowserArgs } from "./voiceSupport";

const suite = useSuite({ browserArgs: voiceBrowserArgs(spokenWav("Move the quarterly report to in progress please")) });

beforeEach(() => suite.service.reset());

describe("talking with the assistant", () => {
  it("a spoken turn: streamed to the service, transcript and reply shown, audio played, history refreshed", async () => {
    await fetch(`${suite.service.url}/__test__/voice`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ transcript: "Move the report", deltaPieces: 4, audioChunks: 3, chunkBytes: 2_401 }),
    });
    const account = await makeAccount(suite.service);
    const testPage = await suite.open();
    const sound = await recordPageSound(testPage.page);
    await signIn(testPage, account);
    const { page } = testPage;

    await page.getByRole("button", { name: "Tap to talk" }).click();
    const stop = page.getByRole("button", { name: "Tap to stop" });
    await stop.waitFor();
    expect(await stop.getAttribute("aria-pressed")).toBe("true");
    await whileTheUserSpeaks(() => suite.service.voice.hearing);
    await stop.click();

    await page.getByText("You said: Move the report").waitFor();
    await page.getByRole("button", { name: "Tap to talk" }).waitFor();
    // The stored rows replaced the live ones: they carry times and a report link.
    await page.getByRole("button", { name: "Report this response" }).waitFor();
    expect(await page.getByText("Move the report", { exact: true }).count()).toBe(1);

    const [utterance] = suite.service.voice.utterances;
    expect(utterance.mime).toBe("audio/webm;codecs=opus");
    expect(utterance.bytes).toBeGreaterThan(1_500);
    const { pcmStarts } = await sound();
    expect(pcmStarts).toHaveLength(3);
    // Back to back where it can be: each chunk starts as the one before ends,
    // or, when it came after that, a short lead after the audio clock then.
    // No gap and no overlap, however late each chunk arrived.
    pcmStarts.forEach((chunk, index) => {
      const previous = pcmStarts[index - 1];
      const earliest = chunk.currentTime + PLAYBACK_LEAD_S;
      expect(chunk.when).toBeCloseTo(previous ? Math.max(previous.when + previous.duration, earliest) : earliest, 6);
    });
  });

  it("a typed turn shows the reply from the refreshed history", async () => {
    const account = await makeAccount(suite.service);
    const testPage = await suite.open();
    await signIn(testPage, account);
    const { page } = testPage;
    await page.getByText("Type a message or tap the microphone to speak.").waitFor();
    const box = page.getByRole("textbox", { name: "Message" });
    const oneRow = (await box.boundingBox())!.height;
    // The box grows with its lines up to four one-row heights, then scrolls.
    await box.click();
    for (let line = 0; line < 6; line++) await page.keyboard.press("Shift+Enter");
    const grown = await box.evaluate((element) => ({
      height: element.getBoundingClientRect().height,
      overflow: getComputedStyle(element).overflowY,
    }));
    expect(grown.height).toBeCloseTo(4 * oneRow, 0);
    expect(grown.overflow).toBe("auto");
    await box.fill("  plan my afternoon ");
    expect((await box.boundingBox())!.height).toBeCloseTo(oneRow, 0);
    await page.keyboard.press("Enter");
    await page.getByText("You said: plan my afternoon").waitFor();
    expect(await page.getByRole("textbox", { name: "Message" }).inputValue()).toBe("");
  });

  it("a reply can be reported with a reason", async () => {
    const account = await makeAccount(suite.service);
    await account.api("POST", "/voice/chat", { text: "hello" });
    const testPage = await suite.open();
    await signIn(testPage, account);
    const { page } = testPage;
    await page.getByRole("button", { name: "Report this response" }).click();
    await page.getByLabel("What was wrong with this response? (optional)").fill("Made up a task");
    await page.getByRole("button", { name: "Send report" }).click();
    await page.getByText("Reported — thank you").waitFor();
    const data = suite.service.store.dataOf(suite.service.store.findByEmail(account.email)!);
    expect(data.reports).toMatchObject([{ source: "assistant_message", source_id: null, content: "You said: hello", reason: "Made up a task" }]);
  });
});

describe("nudges", () => {
  it("a side-task nudge is read aloud and answered by voice; the task moves", async () => {
    const account = await makeAccount(suite.service);
    const task = (await account.api("POST", "/tasks", { title: "Quarterly report" })) as { id: string };
    await fetch(`${suite.service.url}/__test__/nudges`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        email: account.email,
        nudge_type: "side_task",
        content: "Working on the **Quarterly report**? Shall I move it to in progress?",
        task_id: task.id,
      }),
    });
    const testPage = await suite.open();
    const sound = await recordPageSound(testPage.page);
    await signIn(testPage, account);
    const { page } = testPage;

    await page.getByText("Side task").waitFor();
    await page.getByText("Listening for your answer…").waitFor();
    const store = suite.service.store;
    const data = () => store.dataOf(store.findByEmail(account.email)!);
    await expect.poll(() => data().tasks[0].status).toBe("in_progress");
    expect(data().nudges[0].responded_at).not.toBeNull();
    await page.getByText("Listening for your answer…").waitFor({ state: "detached" });
    expect((await sound()).elementPlays).toEqual(["played"]);
  });

  it("sound refused on a page without a gesture waits for a click, then the nudge is spoken", async () => {
    const account = await makeAccount(suite.service);
    await fetch(`${suite.service.url}/__test__/nudges`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: account.email, nudge_type: "idle_reminder", content: "Still there?" }),
    });
    const testPage = await suite.open();
    const { page } = testPage;
    const sound = await recordPageSound(page, true);
    const speakRequests: string[] = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/speak")) speakRequests.push(request.url());
    });
    await openSignedIn(testPage, account);
    await page.getByText("Still there?").waitFor();
    await expect.poll(async () => (await sound()).elementPlays).toEqual(["NotAllowedError"]);
    expect(speakRequests).toHaveLength(1);

    await page.getByText("Still there?").click();
    await expect.poll(async () => (await sound()).elementPlays).toEqual(["NotAllowedError", "played"]);
    expect(speakRequests).toHaveLength(2);
  });
});

describe("the chat column beside the board", () => {
  it("drags between its limits, keeps the width across a reload, and a double-click resets it", async () => {
    const account = await makeAccount(suite.service);
    const testPage = await suite.open({ host: {}, viewport: { width: 1200, height: 700 } });
    await signIn(testPage, account);
    const { page } = testPage;
    const edge = page.getByRole("separator", { name: "Resize the chat" });
    const column = page.getByTestId("chat-column");
    const drag = async (toX: number) => {
      const box = (await edge.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(toX, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
    };
    // The desktop shell's rem is 14.4 px: 18 rem is 259 px, and the board keeps 22 rem of 1,200 px.
    await drag(0);
    expect((await column.boundingBox())!.width).toBeCloseTo(883, 0);
    await drag(1_190);
    expect((await column.boundingBox())!.width).toBeCloseTo(259, 0);
    await drag(700);
    const width = (await column.boundingBox())!.width;
    expect(await page.evaluate(() => localStorage.getItem("corvane_chat_width"))).toBe(String(Math.round(width)));
    await page.reload();
    await page.getByRole("button", { name: "Tap to talk" }).waitFor();
    expect((await column.boundingBox())!.width).toBeCloseTo(width, 0);
    await edge.dblclick();
    expect((await column.boundingBox())!.width).toBeCloseTo(24 * 14.4, 0);
    expect(await page.evaluate(() => localStorage.getItem("corvane_chat_width"))).toBeNull();
  });
});

describe("the mobile shell around the chat", () => {
  it.each([
    [390, 844],
    [360, 600],
  ])("at %dx%d the Voice tab rises 1.5 rem and the chat reaches the tab bar", async (width, height) => {
    const account = await makeAccount(suite.service);
    const testPage = await suite.open({ host: {}, viewport: { width, height } });
    await signIn(testPage, account);
    const { page } = testPage;
    const bar = await page.getByRole("tablist", { name: "Primary" }).boundingBox();
    const voice = await page.getByRole("link", { name: "Voice" }).boundingBox();
    const chat = await page.getByTestId("chat-column").boundingBox();
    expect(bar!.y - voice!.y).toBeCloseTo(24, 0);
    expect(chat!.y + chat!.height).toBeCloseTo(bar!.y, 0);
    await page.screenshot({ path: `test-results/mobile-chat-${width}x${height}.png` });
  });

  it("at 360x600 an opened confirmation on the profile scrolls fully into view", async () => {
    const account = await makeAccount(suite.service);
    const testPage = await suite.open({ host: {}, viewport: { width: 360, height: 600 } });
    await signIn(testPage, account);
    const { page } = testPage;
    await page.getByRole("link", { name: "Profile" }).click();
    await page.getByRole("button", { name: "Delete my data…" }).click();
    const cancel = page.getByRole("button", { name: "Cancel" });
    await cancel.waitFor();
    const bar = await page.getByRole("tablist", { name: "Primary" }).boundingBox();
    await expect
      .poll(async () => {
        const box = await cancel.boundingBox();
        return box!.y + box!.height <= bar!.y;
      })
      .toBe(true);
  });
});

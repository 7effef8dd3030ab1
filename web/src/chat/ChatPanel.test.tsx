import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { setAccessToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { setAnswerState } from "../nudges/answerState";
import { installFakeService, json, type RecordedRequest, type Reply } from "../testing/fakeService";
import { ChatInput } from "./ChatInput";
import { ChatPanel, SEND_FAILED_TEXT } from "./ChatPanel";
import { ReportControl } from "./ReportControl";
import { TalkButton } from "./TalkButton";

interface Stored {
  id: string;
  role: "user" | "assistant";
  content: string;
  created_at: string;
}
const message = (id: string, content: string, role: Stored["role"] = "assistant"): Stored => ({
  id,
  role,
  content,
  created_at: "2026-03-02T09:30:00Z",
});

/** A history of pages by `before` value ("" for the newest page). */
function serveHistory(pages: Record<string, { messages: Stored[]; has_more: boolean }>, routes: Record<string, Reply> = {}) {
  return installFakeService({
    "GET /voice/messages": (request: RecordedRequest) => {
      const before = new URLSearchParams(request.path.split("?")[1]).get("before") ?? "";
      return json(200, pages[before]);
    },
    ...routes,
  });
}

function renderPanel() {
  setAccessToken("at");
  return render(
    <QueryClientProvider client={queryClient}>
      <ChatPanel visible />
    </QueryClientProvider>,
  );
}

describe("ChatPanel", () => {
  it("invites the first message while the history is empty", async () => {
    serveHistory({ "": { messages: [], has_more: false } });
    renderPanel();
    await screen.findByText("Type a message or tap the microphone to speak.");
    expect(screen.queryByRole("button", { name: "Load earlier messages" })).toBeNull();
    expect(screen.getByRole("button", { name: "Tap to talk" })).toHaveAttribute("data-tour", "talk");
  });

  it("pages back with limit 20 and before, and an opened card stays open when older rows arrive", async () => {
    const service = serveHistory({
      "": { messages: [message("m3", "[Nudge — next_task] Older nudge"), message("m4", "Newest reply")], has_more: true },
      m3: { messages: [message("m1", "[Nudge — side_task] Oldest nudge"), message("m2", "hello", "user")], has_more: false },
    });
    renderPanel();
    await screen.findByText("Newest reply");
    await userEvent.click(screen.getByRole("button", { name: /What's next/ }));
    expect(screen.getByRole("button", { name: "Fold this nudge" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Load earlier messages" }));
    await screen.findByText("hello");
    expect(service.sent("GET /voice/messages").map((request) => request.path)).toEqual([
      "/voice/messages?limit=20",
      "/voice/messages?limit=20&before=m3",
    ]);
    // The card the user opened is still the open one; the older nudge is folded.
    expect(screen.getByText("Older nudge")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /Side task/ })).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByRole("button", { name: "Load earlier messages" })).toBeNull();
  });

  it("of three nudges at the end the last is open without a fold button, the others folded", async () => {
    serveHistory({
      "": {
        messages: [
          message("a", "[Nudge — idle_reminder] Been a while"),
          message("b", "[Nudge — focus_drift] Custom kind"),
          message("c", "[Nudge — side_task] Move **Draft** to in progress?"),
        ],
        has_more: false,
      },
    });
    renderPanel();
    await screen.findByText("Draft");
    const folded = screen.getAllByRole("button", { expanded: false });
    expect(folded.map((button) => button.getAttribute("title"))).toEqual(["Been a while", "Custom kind"]);
    expect(within(folded[1]).getByText("Focus drift")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Fold this nudge" })).toBeNull();
    act(() => setAnswerState("listening"));
    expect(screen.getByRole("status")).toHaveTextContent("Listening for your answer…");
    act(() => setAnswerState("sending"));
    expect(screen.getByRole("status")).toHaveTextContent("Got it, one moment…");
    expect(screen.getAllByRole("button", { name: "Report this response" })).toHaveLength(1);
  });

  it("a stored assistant reply shows its time, the AI mark and the report link", async () => {
    serveHistory({ "": { messages: [message("m1", "Plan: **write**"), message("m0", "hi", "user")], has_more: false } });
    renderPanel();
    await screen.findByText("write");
    expect(screen.getAllByText(/3:00\spm/)).toHaveLength(2);
    expect(screen.getByTitle("Written by an AI model — it can be wrong")).toHaveTextContent("AI");
    expect(screen.getAllByRole("button", { name: "Report this response" })).toHaveLength(1);
  });

  /** Types a message whose send the service refuses; answers the message box once the text is back in it. */
  async function sendThatFails(): Promise<HTMLElement> {
    serveHistory({ "": { messages: [], has_more: false } }, { "POST /voice/chat": json(503, { detail: "down" }) });
    renderPanel();
    const box = await screen.findByRole("textbox", { name: "Message" });
    await userEvent.type(box, "plan my day{Enter}");
    await screen.findByText(SEND_FAILED_TEXT);
    await waitFor(() => expect(box).toHaveValue("plan my day"));
    return box;
  }

  it("a typed message that fails is not lost: the text comes back and the failure shows", async () => {
    const box = await sendThatFails();
    expect(box).toBeEnabled();
  });

  it.each([
    ["the user edits the text", async (box: HTMLElement) => userEvent.type(box, " now")],
    ["a spoken turn starts", async () => userEvent.click(screen.getByRole("button", { name: "Tap to talk" }))],
  ])("the send failure goes when %s", async (_, moveOn) => {
    const box = await sendThatFails();
    await moveOn(box);
    expect(screen.queryByText(SEND_FAILED_TEXT)).toBeNull();
  });

  it("a reported nudge stays reported when it folds under a later message and opens again", async () => {
    const pages = { "": { messages: [message("n1", "[Nudge — next_task] Start the **draft**")], has_more: false } };
    serveHistory(pages, { "POST /reports": json(201, { id: "r1" }) });
    renderPanel();
    await screen.findByText("draft");
    await userEvent.click(screen.getByRole("button", { name: "Report this response" }));
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Reported — thank you");

    pages[""] = { messages: [...pages[""].messages, message("u1", "on it", "user")], has_more: false };
    await act(() => queryClient.invalidateQueries({ queryKey: ["voice-messages"] }));
    await userEvent.click(await screen.findByRole("button", { name: /What's next/, expanded: false }));
    expect(screen.getByText("Reported — thank you")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Report this response" })).toBeNull();
  });
});

describe("ChatInput and TalkButton", () => {
  it("Enter sends and empties at once, Shift+Enter adds a line, an empty box sends nothing", async () => {
    const sent: string[] = [];
    render(<ChatInput status="idle" onSend={async (text) => void sent.push(text)} />);
    const box = screen.getByRole("textbox");
    await userEvent.type(box, "{Enter}");
    expect(box).toHaveValue("");
    await userEvent.type(box, "one{Shift>}{Enter}{/Shift}two");
    expect(box).toHaveValue("one\ntwo");
    expect(screen.getByRole("button", { name: "Send message" })).toBeEnabled();
    await userEvent.type(box, "{Enter}");
    expect(sent).toEqual(["one\ntwo"]);
    expect(box).toHaveValue("");
  });

  it.each([
    ["recording", "Listening... tap to stop", "Tap to stop", true],
    ["sending", "Thinking...", "Thinking...", false],
    ["playing", "Playing response...", "Playing response...", false],
  ] as const)("while %s the box is disabled and the talk button reads its label", (status, placeholder, label, talkEnabled) => {
    render(
      <>
        <ChatInput status={status} onSend={async () => undefined} />
        <TalkButton status={status} onStart={() => undefined} onStop={() => undefined} />
      </>,
    );
    expect(screen.getByPlaceholderText(placeholder)).toBeDisabled();
    const talk = screen.getByRole("button", { name: label });
    expect(talk).toHaveAttribute("title", label);
    expect(talk.hasAttribute("disabled")).toBe(!talkEnabled);
    expect(talk).toHaveAttribute("aria-pressed", String(status === "recording"));
  });
});

describe("ReportControl", () => {
  it("sends the source, a null reason for blanks, and thanks for good", async () => {
    const service = installFakeService({ "POST /reports": json(201, { id: "r1" }) });
    render(<ReportControl content="The **reply**" source="assistant_message" />);
    await userEvent.click(screen.getByRole("button", { name: "Report this response" }));
    await userEvent.type(screen.getByLabelText("What was wrong with this response? (optional)"), "   ");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Reported — thank you");
    expect(service.sent("POST /reports")[0].body).toEqual({
      source: "assistant_message",
      source_id: null,
      content: "The **reply**",
      reason: null,
    });
  });

  it("keeps the form and its text after a failure; Cancel empties it", async () => {
    const service = installFakeService({ "POST /reports": json(500) });
    render(<ReportControl content="x" source="nudge" />);
    await userEvent.click(screen.getByRole("button", { name: "Report this response" }));
    const reason = screen.getByLabelText("What was wrong with this response? (optional)");
    expect(reason).toHaveAttribute("maxLength", "2000");
    expect(reason).toHaveAttribute("placeholder", "Inaccurate, offensive, unsafe…");
    await userEvent.type(reason, " wrong task ");
    await userEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("Couldn't send — try again");
    expect(reason).toHaveValue(" wrong task ");
    expect(service.sent("POST /reports")[0].body).toMatchObject({ source: "nudge", reason: "wrong task" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "Report this response" }));
    expect(screen.getByLabelText("What was wrong with this response? (optional)")).toHaveValue("");
  });
});

describe("several open report forms", () => {
  it("each label names its own form's field; the first open form keeps the id report-reason", async () => {
    render(
      <>
        {["first", "second", "third"].map((content) => (
          <section key={content} aria-label={content}>
            <ReportControl content={content} source="assistant_message" />
          </section>
        ))}
      </>,
    );
    const form = (name: string) => within(screen.getByRole("region", { name }));
    const openReport = (name: string) => userEvent.click(form(name).getByRole("button", { name: "Report this response" }));
    const field = (name: string) => form(name).getByRole("textbox");
    const labelledField = (name: string) => (form(name).getByText("What was wrong with this response? (optional)") as HTMLLabelElement).control;

    await openReport("first");
    await openReport("second");
    expect([field("first").id, field("second").id]).toEqual(["report-reason", "report-reason-2"]);
    for (const name of ["first", "second"]) expect(labelledField(name)).toBe(field(name));

    // A closed form gives its id up; the next form to open takes the lowest free one.
    fireEvent.click(form("first").getByRole("button", { name: "Cancel" }));
    await openReport("third");
    expect([field("second").id, field("third").id]).toEqual(["report-reason-2", "report-reason"]);
    for (const name of ["second", "third"]) expect(labelledField(name)).toBe(field(name));
  });
});

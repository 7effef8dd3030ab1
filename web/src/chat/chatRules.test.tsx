import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { eventWait } from "../testing/eventWait";
import { installFakeHost } from "../testing/fakeHost";
import { ChatColumn } from "./ChatColumn";
import { formatChatTime, parseNudgeMessage } from "./chatText";
import { CHAT_WIDTH_KEY, clampChatWidth, readChatWidth } from "./chatWidth";
import { Markdown } from "./Markdown";

describe("parseNudgeMessage", () => {
  it.each([
    ["[Nudge — side_task] Move **the report**?", { kind: "side_task", body: "Move **the report**?" }],
    ["[Nudge — next_task] line one\nline two", { kind: "next_task", body: "line one\nline two" }],
    ["[Nudge — welcome_back] ", { kind: "welcome_back", body: "" }],
    ["[Nudge — Side_task] capital", null],
    ["[Nudge — task2] digit", null],
    ["[Nudge — side_task]no blank", null],
    ["[Nudge - side_task] hyphen", null],
    ["Said: [Nudge — side_task] not at the start", null],
  ])("%j", (text, parsed) => {
    expect(parseNudgeMessage(text)).toEqual(parsed);
  });
});

describe("formatChatTime", () => {
  it.each([
    ["2026-03-02T09:30:00Z", "3:00 pm"],
    ["2026-03-02T18:45:00Z", "12:15 am"],
    ["", ""],
    ["yesterday-ish", ""],
  ])("%j reads %j on the Indian 12-hour clock", (createdAt, time) => {
    expect(formatChatTime(createdAt).replace(/\s/g, " ")).toBe(time);
  });
});

describe("chat width", () => {
  it.each([
    [100, 1_200, 288],
    [500.4, 1_200, 500],
    [2_000, 1_200, 848],
    [400, 500, 288],
  ])("clampChatWidth(%d) in a parent of %d px gives %d", (wanted, parent, width) => {
    expect(clampChatWidth(wanted, parent, 16)).toBe(width);
  });

  it.each([
    ["420", 420],
    ["abc", null],
    ["0", null],
    ["-5", null],
    [null, null],
  ])("a stored %j reads as %j", (stored, width) => {
    if (stored !== null) localStorage.setItem(CHAT_WIDTH_KEY, stored);
    expect(readChatWidth()).toBe(width);
  });

  function dockedColumn(stored?: string) {
    if (stored) localStorage.setItem(CHAT_WIDTH_KEY, stored);
    render(
      <div>
        <ChatColumn docked hidden={false}>
          <p>chat</p>
        </ChatColumn>
      </div>,
    );
    const column = screen.getByTestId("chat-column");
    vi.spyOn(column.parentElement!, "getBoundingClientRect").mockReturnValue({ width: 1_200 } as DOMRect);
    // The column stands at the right edge of a 1,200 px window.
    vi.spyOn(column, "getBoundingClientRect").mockImplementation(() => {
      const width = parseFloat(column.style.width) * (column.style.width.endsWith("rem") ? 16 : 1);
      return { width, left: 1_200 - width, right: 1_200 } as DOMRect;
    });
    return { column, edge: screen.getByRole("separator", { name: "Resize the chat" }) };
  }

  it("keys widen and narrow by 24 px within the limits and store the width", () => {
    const { column, edge } = dockedColumn("840");
    expect(edge).toHaveAttribute("aria-valuenow", "840");
    fireEvent.keyDown(edge, { key: "ArrowLeft" });
    expect(column.style.width).toBe("848px");
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe("848");
    fireEvent.keyDown(edge, { key: "ArrowRight" });
    expect(column.style.width).toBe("824px");
  });

  it("an unusable stored width gives 24 rem; a double-click resets and removes the key", () => {
    const { column, edge } = dockedColumn("-3");
    expect(column.style.width).toBe("24rem");
    expect(edge).toHaveAttribute("aria-valuenow", "384");
    expect(edge).toHaveAttribute("aria-valuemin", "288");
    fireEvent.keyDown(edge, { key: "ArrowLeft" });
    fireEvent.doubleClick(edge);
    expect(column.style.width).toBe("24rem");
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBeNull();
  });

  it("a drag sets the width from the pointer and stores it on release; a cancelled drag stores nothing", () => {
    // This jsdom has no PointerEvent: a mouse event with a pointer id serves.
    vi.stubGlobal(
      "PointerEvent",
      class extends MouseEvent {
        pointerId = 1;
      },
    );
    const { column, edge } = dockedColumn();
    fireEvent.pointerDown(edge, { button: 0, clientX: 816 });
    fireEvent.pointerMove(edge, { clientX: 700 });
    expect(column.style.width).toBe("500px");
    fireEvent.pointerCancel(edge);
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBeNull();
    fireEvent.pointerDown(edge, { button: 0, clientX: 700 });
    fireEvent.pointerUp(edge, { clientX: 100 });
    expect(column.style.width).toBe("848px");
    expect(localStorage.getItem(CHAT_WIDTH_KEY)).toBe("848");
  });
});

describe("Markdown", () => {
  it("renders GitHub tables, task lists, strikethrough and autolinks", () => {
    const { container } = render(
      <Markdown text={"| a | b |\n|---|:-:|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~old~~ see https://example.com/x"} />,
    );
    expect(screen.getByRole("table")).toBeInTheDocument();
    expect(screen.getAllByRole("cell").map((cell) => cell.textContent)).toEqual(["1", "2"]);
    expect(screen.getAllByRole("checkbox").map((box) => (box as HTMLInputElement).checked)).toEqual([true, false]);
    expect(container.querySelector("del")?.textContent).toBe("old");
    const link = screen.getByRole("link", { name: "https://example.com/x" });
    expect(link).toHaveAttribute("target", "_blank");
    expect(link).toHaveAttribute("rel", "noreferrer");
  });

  it("shows embedded HTML as text and builds no markup from it", () => {
    const { container } = render(
      <Markdown text={'Hi <b>there</b> <img src=x onerror="alert(1)">\n\n<div onclick="x()">block</div>\n\n&lt;3 &amp; &copy;'} />,
    );
    expect(container.querySelector("b, img, div div[onclick]")).toBeNull();
    expect(container.textContent).toContain('Hi <b>there</b> <img src=x onerror="alert(1)">');
    expect(container.textContent).toContain('<div onclick="x()">block</div>');
    expect(container.textContent).toContain("<3 & &copy;");
  });

  it("links of other schemes stay text", () => {
    render(<Markdown text="[click](javascript:alert(1)) and [file](file:///etc/passwd)" />);
    expect(screen.queryAllByRole("link")).toEqual([]);
    expect(screen.getByText(/click and file/)).toBeInTheDocument();
  });

  it("inside the host a link opens through the shell, not in the app's window", async () => {
    const host = installFakeHost({ "plugin:shell|open": () => null });
    render(<Markdown text="[docs](https://example.com/docs)" />);
    const link = screen.getByRole("link", { name: "docs" });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    // The shell plugin loads on demand: on a busy machine that takes longer than waitFor's default second.
    await vi.waitFor(() => expect(host.sent("plugin:shell|open")).toEqual([{ path: "https://example.com/docs" }]), eventWait);
  });
});

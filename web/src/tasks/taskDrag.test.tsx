import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { installFakeService, json, type RecordedRequest } from "../testing/fakeService";
import { renderWithProviders } from "../testing/renderRoutes";
import { TaskBoard } from "./TaskBoard";
import type { Task } from "./records";
import { makeTask } from "./testData";

/*
 * jsdom has no layout and no hit testing: the columns area is faked as
 * 600 pixels wide from x 0, the columns as bands 100 pixels wide (To-Do,
 * In Progress, Done) and the tray as everything below y 500.
 */
let frames: FrameRequestCallback[] = [];
let scrollBy: ReturnType<typeof vi.fn>;
let hitTest: (x: number, y: number) => Element[];

function runFrame() {
  const pending = frames;
  frames = [];
  act(() => pending.forEach((callback) => callback(performance.now())));
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal("cancelAnimationFrame", () => {
    frames = [];
  });
  document.elementsFromPoint = (x: number, y: number) => hitTest(x, y);
});

afterEach(() => {
  // @ts-expect-error jsdom has none of its own
  delete document.elementsFromPoint;
});

const column = (name: string) => screen.getByRole("region", { name });
const layer = () => document.querySelector("[data-drag-layer]");
/** The copy's layer is made, hidden, at the press and shown once the drag starts. */
const copyShown = () => layer() !== null && (layer() as HTMLElement).style.opacity === "";
const highlighted = () =>
  [...document.querySelectorAll("[data-drop-status]")]
    .filter((element) => element.className.includes("bg-accent/10"))
    .map((element) => element.getAttribute("data-drop-status"));

async function renderBoard(tasks: Task[]) {
  setAccessToken("at");
  let stored = tasks;
  const patch = (id: string) => (request: RecordedRequest) => {
    stored = stored.map((task) => (task.id === id ? { ...task, ...(request.body as object), updated_at: new Date().toISOString() } : task));
    return json(
      200,
      stored.find((task) => task.id === id),
    );
  };
  const service = installFakeService({
    "GET /tasks": () => json(200, stored),
    "GET /goals": json(200, []),
    ...Object.fromEntries(tasks.map((task) => [`GET /tasks/${task.id}/comments`, json(200, [])])),
    ...Object.fromEntries(tasks.map((task) => [`PATCH /tasks/${task.id}`, patch(task.id)])),
  });
  const view = renderWithProviders(<TaskBoard />);
  await screen.findByText(tasks[0].title);
  const scroller = column("To-Do").parentElement!;
  scroller.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 600, height: 400 });
  scrollBy = vi.fn();
  scroller.scrollBy = scrollBy as unknown as typeof scroller.scrollBy;
  // Twice as many columns as fit, scrolled to the middle: room to scroll either way.
  Object.defineProperties(scroller, {
    scrollWidth: { value: 1200, configurable: true },
    clientWidth: { value: 600, configurable: true },
    scrollLeft: { value: 300, writable: true, configurable: true },
  });
  hitTest = (x, y) => {
    if (y > 500) return [document.querySelector("[data-drop-status='blocked']")].filter((e): e is Element => e !== null);
    const name = ["To-Do", "In Progress", "Done"][Math.floor(x / 100)];
    return name ? [column(name), document.body] : [document.body];
  };
  return { service, view, scroller };
}

const card = (title: string) => screen.getByText(title).closest("article")!;
/** An element with some text and the given attributes, to be put inside a card. */
function inside(tag: string, attributes: Record<string, string>) {
  const element = document.createElement(tag);
  element.textContent = "more";
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  return element;
}

/** jsdom has no PointerEvent: a mouse event of the pointer type, with its pointer kind added. */
function pointer(type: string, target: EventTarget, init: MouseEventInit & { pointerType?: string }) {
  const { pointerType = "mouse", ...mouse } = init;
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, ...mouse });
  Object.defineProperty(event, "pointerType", { value: pointerType });
  act(() => void target.dispatchEvent(event));
}
const press = (target: Element, x = 50, y = 50, init: MouseEventInit & { pointerType?: string } = {}) =>
  pointer("pointerdown", target, { button: 0, buttons: 1, clientX: x, clientY: y, ...init });
const move = (x: number, y = 50, buttons = 1) => pointer("pointermove", window, { clientX: x, clientY: y, buttons });
const release = (x: number, y = 50) => pointer("pointerup", window, { clientX: x, clientY: y });
/** The card fades and the tray shows in a task after the drag's first frame. */
const afterLift = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

const pending = makeTask({ id: "p1", title: "Write tests", status: "pending" });

describe("dragging a card", () => {
  it.each([
    [4, false],
    [5, true],
  ])("a move of %i pixels starts a drag: %s", async (distance, starts) => {
    const { service } = await renderBoard([pending]);
    const pressed = card("Write tests");
    press(pressed, 50, 50);
    move(50 + distance * 0.6, 50 + distance * 0.8);
    expect(copyShown()).toBe(starts);
    await afterLift();
    expect(pressed.classList.contains("opacity-40")).toBe(starts);
    release(50, 50);
    expect(layer()).toBeNull();
    expect(service.sent("PATCH /tasks/p1")).toEqual([]);
  });

  it("the card fades and the copy takes the pointer only once the drag's first frame is drawn", async () => {
    await renderBoard([pending]);
    const pressed = card("Write tests");
    press(pressed);
    move(60);
    const copyLayer = layer() as HTMLElement;
    expect(copyLayer.style.pointerEvents).toBe("none");
    expect(pressed.classList.contains("opacity-40")).toBe(false);
    await afterLift();
    expect(copyLayer.style.pointerEvents).toBe("");
    expect(pressed.classList.contains("opacity-40")).toBe(true);
    release(60);
  });

  it("a still pointer away from the edges is hit-tested again only after the board changed under it", async () => {
    await renderBoard([pending]);
    const tested = vi.fn(hitTest);
    hitTest = tested;
    press(card("Write tests"));
    move(150);
    // The first step runs at once, with the move.
    expect(tested).toHaveBeenCalledTimes(1);
    runFrame();
    expect(tested).toHaveBeenCalledTimes(1);
    // The lift changes the board (the tray shows): one more test.
    await afterLift();
    runFrame();
    runFrame();
    expect(tested).toHaveBeenCalledTimes(2);
    move(160);
    runFrame();
    expect(tested).toHaveBeenCalledTimes(3);
    // In an edge band the columns scroll under the pointer: a test each frame.
    move(560);
    runFrame();
    runFrame();
    expect(tested).toHaveBeenCalledTimes(5);
    release(560);
  });

  it("moves the task to the column it is dropped on, highlighting only other columns on the way", async () => {
    const { service } = await renderBoard([pending]);
    press(card("Write tests"));
    move(60);
    expect(highlighted()).toEqual([]);
    move(150);
    runFrame();
    expect(highlighted()).toEqual(["in_progress"]);
    const holder = layer()!.firstElementChild as HTMLElement;
    expect(holder.style.transform).toBe("translate(100px, 0px) rotate(2deg)");
    expect(within(holder).getByText("Write tests")).toBeInTheDocument();
    release(250);
    expect(layer()).toBeNull();
    expect(highlighted()).toEqual([]);
    await waitFor(() => expect(service.sent("PATCH /tasks/p1").map((request) => request.body)).toEqual([{ status: "done" }]));
    // Optimistic: it shows in Done at once, under Today.
    expect(within(column("Done")).getByText("Today")).toBeInTheDocument();
  });

  it("shows the tray as a drop target during a drag even with no blocked task; a drop there blocks the task", async () => {
    const { service } = await renderBoard([pending]);
    expect(screen.queryByRole("button", { name: /^Blocked/ })).not.toBeInTheDocument();
    press(card("Write tests"));
    move(50, 600);
    await afterLift();
    runFrame();
    expect(highlighted()).toEqual(["blocked"]);
    release(50, 600);
    await waitFor(() => expect(service.sent("PATCH /tasks/p1").map((request) => request.body)).toEqual([{ status: "blocked" }]));
    const toggle = await screen.findByRole("button", { name: /^Blocked/ });
    expect(toggle).toHaveTextContent("Blocked1");
    expect(toggle).toHaveAttribute("aria-expanded", "false");
  });

  it("the tray's open flag follows the blocked count: opened by the user, it shows closed while empty and open again once a task is blocked", async () => {
    const stuck = makeTask({ id: "b1", title: "Waiting on review", status: "blocked" });
    await renderBoard([pending, stuck]);
    const toggle = () => screen.queryByRole("button", { name: /^Blocked/ });
    await userEvent.click(toggle()!);
    expect(toggle()).toHaveAttribute("aria-expanded", "true");
    await userEvent.click(within(card("Waiting on review")).getByTitle("Move to To-Do"));
    await waitFor(() => expect(toggle()).not.toBeInTheDocument());

    press(card("Write tests"));
    move(50, 600);
    await afterLift();
    runFrame();
    expect(toggle()).toHaveAttribute("aria-expanded", "false");
    expect(toggle()).toHaveTextContent("Blocked0");
    release(50, 600);
    await waitFor(() => expect(toggle()).toHaveTextContent("Blocked1"));
    expect(toggle()).toHaveAttribute("aria-expanded", "true");
  });

  it.each([
    ["an arrow of the card", () => within(card("Write tests")).getByTitle("Move to In Progress"), {}],
    ["the card with a touch pointer", () => card("Write tests"), { pointerType: "touch" }],
    ["the card with a pen", () => card("Write tests"), { pointerType: "pen" }],
    ["the card with the secondary button", () => card("Write tests"), { button: 2 }],
    ["a link inside the card", () => card("Write tests").appendChild(inside("a", { href: "#more" })), {}],
    ["an element marked data-no-drag inside the card", () => card("Write tests").appendChild(inside("span", { "data-no-drag": "" })), {}],
  ])("a press on %s never drags", async (_name, target, init) => {
    await renderBoard([pending]);
    press(target(), 50, 50, init);
    move(150);
    expect(layer()).toBeNull();
  });

  it("a press inside the comment panel never drags", async () => {
    await renderBoard([pending]);
    await userEvent.hover(card("Write tests"));
    await userEvent.click(within(card("Write tests")).getByRole("button", { name: "Comments" }));
    press(screen.getByPlaceholderText("Write a comment...").parentElement!);
    move(150);
    expect(layer()).toBeNull();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the window losing the focus", () => fireEvent.blur(window)],
    ["a pointer cancel", () => pointer("pointercancel", window, {})],
    ["a move with the button no longer held", () => move(160, 50, 0)],
  ])("%s cancels the drag without a move", async (_name, cancel) => {
    const { service } = await renderBoard([pending]);
    press(card("Write tests"));
    move(150);
    runFrame();
    expect(highlighted()).toEqual(["in_progress"]);
    cancel();
    expect(layer()).toBeNull();
    expect(highlighted()).toEqual([]);
    release(150);
    expect(frames).toEqual([]);
    expect(service.sent("PATCH /tasks/p1")).toEqual([]);
  });

  it("releasing over its own column or outside every target changes nothing", async () => {
    const { service } = await renderBoard([pending]);
    for (const x of [60, 900]) {
      press(card("Write tests"));
      move(x, 60);
      runFrame();
      release(x, 60);
    }
    expect(service.sent("PATCH /tasks/p1")).toEqual([]);
  });

  it("scrolls the columns 12 pixels per frame near their left or right edge, by x alone", async () => {
    await renderBoard([pending]);
    press(card("Write tests"), 300, 50);
    move(300, 60);
    runFrame();
    expect(scrollBy).not.toHaveBeenCalled();
    move(560, -200);
    runFrame();
    runFrame();
    expect(scrollBy.mock.calls).toEqual([
      [12, 0],
      [12, 0],
    ]);
    scrollBy.mockClear();
    move(47, 900);
    runFrame();
    expect(scrollBy.mock.calls).toEqual([[-12, 0]]);
    release(47, 900);
  });

  it.each([
    ["left", 0, 47],
    ["right", 600, 560],
  ])("asks no scroll at the %s end of the columns' range", async (_end, scrollLeft, x) => {
    const { scroller } = await renderBoard([pending]);
    scroller.scrollLeft = scrollLeft;
    press(card("Write tests"), 300, 50);
    move(x, 60);
    runFrame();
    runFrame();
    expect(scrollBy).not.toHaveBeenCalled();
    release(x, 60);
  });

  it("the target follows the columns scrolling under a still pointer", async () => {
    await renderBoard([pending]);
    press(card("Write tests"), 50, 50);
    move(560);
    runFrame();
    expect(highlighted()).toEqual([]);
    // The columns moved under the pointer: now In Progress lies there.
    hitTest = () => [column("In Progress")];
    runFrame();
    expect(highlighted()).toEqual(["in_progress"]);
    release(560);
  });

  it("the board going away ends the drag and removes the copy", async () => {
    const { view } = await renderBoard([pending]);
    press(card("Write tests"));
    move(150);
    expect(copyShown()).toBe(true);
    view.unmount();
    expect(layer()).toBeNull();
    expect(frames).toEqual([]);
  });
});

describe("the drag's copy of a card", () => {
  it("is hidden from screen readers: the card and its controls are found once", async () => {
    await renderBoard([pending]);
    press(card("Write tests"));
    move(60);
    await afterLift();
    expect(layer()).not.toBeNull();
    expect(screen.getAllByRole("article", { name: "Write tests" })).toHaveLength(1);
    expect(screen.getAllByRole("button", { name: "Move to In Progress" })).toHaveLength(1);
    release(60);
  });
});

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { focusAutoFocusElementsOnMount } from "./app/autoFocusOnMount";
import { isWindowNamesWindow } from "./app/windowKind";
import { WindowNamesHelper } from "./monitoring/WindowNamesHelper";
import "./styles/index.css";

focusAutoFocusElementsOnMount();

// Decided once per load: the helper window gets none of the app's providers.
createRoot(document.getElementById("root")!).render(<StrictMode>{isWindowNamesWindow() ? <WindowNamesHelper /> : <App />}</StrictMode>);

import * as RR from "react-router";
import * as R from "react";
test("probe", () => {
  console.log("RR keys", Object.keys(RR).length, String(RR.MemoryRouter).slice(0,200));
  console.log("R", Object.keys(R).slice(0,10));
});

import type { ReactNode } from "react";
import { Navigate, Route, Routes } from "react-router";
import { ForgotPasswordPage } from "../auth/ForgotPasswordPage";
import { LoginPage } from "../auth/LoginPage";
import { ResetPasswordPage } from "../auth/ResetPasswordPage";
import { SignupPage } from "../auth/SignupPage";
import { VerifyEmailPage } from "../auth/VerifyEmailPage";
import { ConsentPage } from "../monitoring/ConsentPage";
import { RequireConsentDecision } from "../monitoring/RequireConsentDecision";
import { useEndPauseOnSignOut } from "../monitoring/watchPause";
import { NudgeLayout } from "../nudges/NudgeLayout";
import { ProfilePage } from "../profile/ProfilePage";
import { TourProvider } from "../tour/TourProvider";
import { AreaBoundary } from "../ui/AreaBoundary";
import { useDeepLinks } from "./deepLinks";
import { RequireAuth, RequireVerified } from "./guards";
import { PageLayout, PlanLayout } from "./layouts";
import { ShellLayout } from "./shells";

/** A card screen, kept apart so that a fault in it leaves the page able to go on. */
const screen = (page: ReactNode) => <AreaBoundary what="this screen">{page}</AreaBoundary>;

export function AppRoutes() {
  useDeepLinks();
  useEndPauseOnSignOut();
  return (
    <Routes>
      <Route path="/login" element={screen(<LoginPage />)} />
      <Route path="/signup" element={screen(<SignupPage />)} />
      <Route path="/forgot-password" element={screen(<ForgotPasswordPage />)} />
      <Route path="/reset-password" element={screen(<ResetPasswordPage />)} />
      <Route path="/verify-email" element={screen(<VerifyEmailPage />)} />
      <Route element={<RequireAuth />}>
        <Route element={<RequireVerified />}>
          <Route path="/consent" element={screen(<ConsentPage />)} />
          <Route element={<RequireConsentDecision />}>
            <Route element={<NudgeLayout />}>
              <Route
                element={
                  <TourProvider>
                    <ShellLayout />
                  </TourProvider>
                }
              >
                <Route path="/" element={<PlanLayout />} />
                <Route path="/tasks" element={<PlanLayout />} />
                <Route path="/goals" element={<Navigate to="/tasks" replace />} />
                <Route
                  path="/profile"
                  element={
                    <PageLayout>
                      <AreaBoundary what="your profile">
                        <ProfilePage />
                      </AreaBoundary>
                    </PageLayout>
                  }
                />
              </Route>
            </Route>
          </Route>
        </Route>
      </Route>
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}

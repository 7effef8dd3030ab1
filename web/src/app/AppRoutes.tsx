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
import { useDeepLinks } from "./deepLinks";
import { RequireAuth, RequireVerified } from "./guards";
import { PageLayout, PlanLayout } from "./layouts";
import { ShellLayout } from "./shells";

export function AppRoutes() {
  useDeepLinks();
  useEndPauseOnSignOut();
  return (
    <Routes>
      <Route path="/login" element={<LoginPage />} />
      <Route path="/signup" element={<SignupPage />} />
      <Route path="/forgot-password" element={<ForgotPasswordPage />} />
      <Route path="/reset-password" element={<ResetPasswordPage />} />
      <Route path="/verify-email" element={<VerifyEmailPage />} />
      <Route element={<RequireAuth />}>
        <Route element={<RequireVerified />}>
          <Route path="/consent" element={<ConsentPage />} />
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
                      <ProfilePage />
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

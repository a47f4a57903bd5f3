export { SignInPage, type ProofState } from "./SignInPage";
export { loginErrorText, signInTexts } from "./signInTexts";

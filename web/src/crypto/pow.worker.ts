// Searches the sign-in proof of work off the page's thread.
import { solveProofOfWorkHere, type PowAnswer, type PowChallenge } from "./pow";

self.onmessage = async (event: MessageEvent<PowChallenge>) => {
  let answer: PowAnswer;
  try {
    answer = { solution: await solveProofOfWorkHere(event.data) };
  } catch (error) {
    answer = { error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(answer);
};

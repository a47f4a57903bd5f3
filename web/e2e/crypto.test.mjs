import { test } from "node:test";
import assert from "node:assert/strict";
import { fixtureBrowser, watchErrors } from "./harness.mjs";

const env = fixtureBrowser();

async function openFixture() {
  const page = await env.browser.newPage();
  const errors = watchErrors(page);
  await page.goto(`${env.fixtures.url}/e2e/fixtures/crypto.html`);
  await page.waitForFunction(() => document.title === "crypto ready");
  return { page, errors };
}

test("a large group's envelopes are made in workers under the page's policy, in order, and open", async () => {
  const { page, errors } = await openFixture();
  const large = await page.evaluate(() => window.wrapForGroup(400));
  assert.equal(large.error, undefined);
  assert.equal(large.envelopes, 400);
  assert.equal(large.opened, true);
  assert.ok(large.workersMade >= 1, "no worker was made");
  const small = await page.evaluate(() => window.wrapForGroup(20));
  assert.deepEqual(small, { envelopes: 20, opened: true, workersMade: 0 });
  assert.deepEqual(errors, []);
});

test("one bad device key in a worker's share fails the whole wrap", async () => {
  const { page } = await openFixture();
  const result = await page.evaluate(() => window.wrapForGroup(300, 250));
  assert.match(result.error ?? "", /32 bytes/);
  assert.ok(result.workersMade >= 1);
});

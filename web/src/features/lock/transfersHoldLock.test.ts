import { expect, test } from "vitest";
import { transfersHoldLock } from "./transfersHoldLock";

test.each([
  ...["上传中", "下载中", "等待发送", "已暂停", "连接中", "传输中"].map(
    (status) => [`a transfer ${status}`, [{ status }], [], true] as const,
  ),
  ["a background download running", [{ status: "下载中", background: true }], [], false],
  ["a finished or failed transfer", [{ status: "已完成" }, { status: "失败" }], [], false],
  ["a direct transfer connecting", [], [{ status: "连接中", outgoing: false }], true],
  ["a direct transfer running", [], [{ status: "传输中", outgoing: false }], true],
  ["an outgoing offer waiting for the other device", [], [{ status: "等待接收", outgoing: true }], true],
  ["an incoming offer waiting for this user", [], [{ status: "等待接收", outgoing: false }], false],
  [
    "ended direct transfers",
    [],
    [
      { status: "已完成", outgoing: true },
      { status: "已取消", outgoing: false },
    ],
    false,
  ],
  ["nothing at all", [], [], false],
] as const)("%s: holds the lock off = %s", (_case, transfers, lan, holds) => {
  expect(transfersHoldLock(transfers, lan)).toBe(holds);
});

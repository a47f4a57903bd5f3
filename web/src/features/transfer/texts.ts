/** The file transfer's own texts. */
export const uploadTexts = {
  cancelled: "上传已取消",
  pickAgain: "请重新选择原文件",
  mismatch: "原文件内容不一致，请重新选择原文件",
  chunkFailed: "分片上传失败",
  sameFileNeeded: "请选择内容相同的原文件以继续上传",
  unfinished: "上传尚未完成，请继续上传",
  cannotContinue: "无法继续上传，请重试",
  sendFailed: "文件发送失败，请重试",
  changedOnDisk: "文件内容已变化",
} as const;

export const downloadTexts = {
  cancelled: "下载已取消",
  noConversation: "文件会话信息缺失，请让发送方重新发送",
  chunkUnreadable: "无法读取文件分片",
  integrity: "文件完整性校验失败",
  loadFailed: "文件加载失败",
  prepareRetry: "文件准备失败，请重试",
  prepareFailed: "文件准备失败",
  actionFailed: "文件操作失败，请重试",
  cannotPreview: "当前格式无法预览，可以另存后使用其他应用打开。",
  view: "查看",
  open: "打开",
  saveAs: "另存为",
  notStored: "文件未能保存到本机：",
} as const;

export const progressTexts = {
  retry: "重试",
  resume: "继续",
  pause: "暂停",
  stop: "终止",
  progressLabel: "文件传输进度",
  uploadFailed: "发送失败，点击重试",
  uploadPaused: "发送已暂停，点击继续",
  waiting: "等待发送",
  sending: "发送中",
  remaining: (seconds: number) => `剩余 ${seconds} 秒`,
  remainingMinutes: (minutes: number) => `剩余 ${minutes} 分钟`,
} as const;

export const voiceTexts = {
  play: "播放",
  loading: "下载中，点击取消加载",
  stop: "停止播放",
  voice: "语音，",
  seconds: "秒",
  playFailed: "播放失败，请点击重试",
  autoplayRefused: "语音已准备好，请再次点击播放",
  loadFailed: "语音加载或播放失败，请点击重试",
} as const;

export const draftTexts = {
  sizeRefused: "请选择不超过 1.10 TB 的非空文件",
  duplicate: (name: string) => `已添加该文件：${name}`,
  addFailed: "无法添加文件，请重试",
  remove: (name: string) => `移除 ${name}`,
  attach: "添加文件",
} as const;

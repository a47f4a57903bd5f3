export function AppRoot({ platform }: { platform: string }) {
  return <div data-platform={platform} />;
}

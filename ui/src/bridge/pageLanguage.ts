// The page's language, told to the window host, whose own notice and
// question boxes (window.alert, window.confirm) then answer in it. A hint
// beside the command bridge: it carries no token and asks nothing, and a
// page without the host (a browser test) has nowhere to send it.
interface LanguageHandler {
  postMessage(language: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, LanguageHandler | undefined> };
  }
}

const HANDLER = 'quorvaneLanguage';

/** `language` is a tag of the UI's languages: "en-US" or "zh-CN". */
export function tellPageLanguage(language: string): void {
  try {
    window.webkit?.messageHandlers?.[HANDLER]?.postMessage(language);
  } catch {
    // The host's boxes keep the language they had; nothing else depends on it.
  }
}

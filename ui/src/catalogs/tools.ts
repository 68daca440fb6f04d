// The rules over the web-tool catalog.
import { orderCatalog } from './catalogOrder';
import { TOOL_ROWS } from './toolCatalog';
import type { ToolProviderEntry } from './types';

export const PREFERRED_TOOL_IDS: readonly string[] = ['brave', 'firecrawl', 'perplexity', 'gemini', 'grok', 'kimi', 'tavily'];

/** The web-search providers in display order. */
export const TOOLS: readonly ToolProviderEntry[] = orderCatalog(TOOL_ROWS, PREFERRED_TOOL_IDS);

export const DEFAULT_TOOL: ToolProviderEntry = TOOLS.find((tool) => tool.id === 'brave') ?? TOOLS[0];

/** The tool provider of that id; an unknown id yields the default one. */
export function findToolProvider(id: string | undefined): ToolProviderEntry {
  return TOOLS.find((tool) => tool.id === id) ?? DEFAULT_TOOL;
}

/** The gateway plugin to prepare before the tool is applied, if any. */
export function toolPluginId(tool: ToolProviderEntry): string | undefined {
  if (tool.pluginRequired !== true) {
    return undefined;
  }
  return tool.pluginId?.trim() || tool.id;
}

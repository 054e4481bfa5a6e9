<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CardMenu</name>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Quick Look</source>
        <translation>快速查看</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>Markup</source>
        <extracomment>Annotate the capture in an external drawing program.</extracomment>
        <translation>标记</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>在文件夹中显示</translation>
    </message>
    <message>
        <source>Save to Desktop</source>
        <translation>保存到桌面</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>丢弃</translation>
    </message>
    <message>
        <source>Take down</source>
        <extracomment>Take the capture off the line; the file stays where it is.</extracomment>
        <translation>取下</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>移到回收站</translation>
    </message>
    <message>
        <source>Take down everything to the left</source>
        <translation>取下左边的全部</translation>
    </message>
    <message>
        <source>Take down everything to the right</source>
        <translation>取下右边的全部</translation>
    </message>
</context>
<context>
    <name>ClipboardWatcher</name>
    <message>
        <source>%1 could not be saved in %2: %3</source>
        <translation>无法将 %1 保存到 %2：%3</translation>
    </message>
    <message>
        <source>No free name for the copied image in %1</source>
        <translation>在 %1 中找不到可用于复制图片的文件名</translation>
    </message>
    <message>
        <source>%1 could not be created: %2</source>
        <translation>无法创建 %1：%2</translation>
    </message>
    <message>
        <source>The copied image could not be written in %1: %2</source>
        <translation>无法将复制的图片写入 %1：%2</translation>
    </message>
</context>
<context>
    <name>EditorTextRecognition</name>
    <message>
        <source>Text recognition is unavailable: no language data was found in %1.</source>
        <translation>无法使用文字识别：在 %1 中找不到语言数据。</translation>
    </message>
    <message>
        <source>The image could not be prepared for text recognition.</source>
        <translation>无法为文字识别准备这张图片。</translation>
    </message>
    <message>
        <source>Text recognition could not load its languages (%1).</source>
        <translation>文字识别无法加载语言（%1）。</translation>
    </message>
    <message>
        <source>Text recognition failed.</source>
        <translation>文字识别失败。</translation>
    </message>
</context>
<context>
    <name>EditorTool</name>
    <message>
        <source>Rectangle</source>
        <translation>矩形</translation>
    </message>
    <message>
        <source>Arrow</source>
        <translation>箭头</translation>
    </message>
    <message>
        <source>Mosaic</source>
        <translation>马赛克</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>文字</translation>
    </message>
</context>
<context>
    <name>ImageCopy</name>
    <message>
        <source>A recovery copy was kept at:</source>
        <translation>已在以下位置保留一份恢复副本：</translation>
    </message>
    <message>
        <source>The copy was saved, but a temporary file could not be removed:</source>
        <translation>副本已保存，但无法删除一个临时文件：</translation>
    </message>
</context>
<context>
    <name>ImageCopyError</name>
    <message>
        <source>The saved copy could not be verified.</source>
        <translation>无法验证已保存的副本。</translation>
    </message>
    <message>
        <source>The destination must be a regular file.</source>
        <translation>目标必须是普通文件。</translation>
    </message>
    <message>
        <source>Choose a different name or folder.</source>
        <translation>请选择其他名称或文件夹。</translation>
    </message>
    <message>
        <source>Keep the original file extension.</source>
        <translation>请保留原来的文件扩展名。</translation>
    </message>
    <message>
        <source>The image changed or is no longer available.</source>
        <translation>图片已更改或已不存在。</translation>
    </message>
    <message>
        <source>The destination changed. Choose the file again.</source>
        <translation>目标已更改。请重新选择文件。</translation>
    </message>
</context>
<context>
    <name>ImageExport</name>
    <message>
        <source>Save a copy</source>
        <translation>保存副本</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Save a copy. The original file and the photo on the line are kept.</source>
        <translation>保存一份副本。原文件和晾衣绳上的图片都会保留。</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
</context>
<context>
    <name>Markup</name>
    <message>
        <source>The marked-up result is not a picture.</source>
        <translation>标记后的结果不是图片。</translation>
    </message>
    <message>
        <source>The capture changed while it was being marked up.</source>
        <translation>标记期间截图已被更改。</translation>
    </message>
    <message>
        <source>The capture is not a regular file.</source>
        <translation>该截图不是普通文件。</translation>
    </message>
    <message>
        <source>The other version was kept as %1.</source>
        <translation>另一个版本已保留为 %1。</translation>
    </message>
</context>
<context>
    <name>SavePanel</name>
    <message>
        <source>The folder &quot;%1&quot; does not exist.</source>
        <translation>文件夹“%1”不存在。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; already exists. Do you want to replace it?</source>
        <translation>“%1”已存在。要替换它吗？</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>替换(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>取消(&amp;C)</translation>
    </message>
</context>
<context>
    <name>ScreenshotAutoCopy</name>
    <message>
        <source>The operation couldn’t be completed. (ScreenshotAutoCopy error 1.)</source>
        <translation>无法完成操作。（ScreenshotAutoCopy 错误 1。）</translation>
    </message>
</context>
<context>
    <name>Shortcut</name>
    <message>
        <source>Space</source>
        <translation>空格</translation>
    </message>
    <message>
        <source>Show or hide the line</source>
        <translation>显示或隐藏晾衣绳</translation>
    </message>
    <message>
        <source>%1 is in use by another program</source>
        <translation>%1 已被其他程序占用</translation>
    </message>
    <message>
        <source>The desktop refused %1</source>
        <translation>桌面拒绝了 %1</translation>
    </message>
    <message>
        <source>%1: the desktop&apos;s shortcut service did not answer</source>
        <translation>%1：桌面的快捷键服务没有应答</translation>
    </message>
    <message>
        <source>%1: the desktop&apos;s shortcut service has quit</source>
        <translation>%1：桌面的快捷键服务已退出</translation>
    </message>
</context>
<context>
    <name>Thumbnail</name>
    <message>
        <source>Too large to preview</source>
        <translation>太大，无法预览</translation>
    </message>
</context>
<context>
    <name>pegwillow::AppDelegate</name>
    <message>
        <source>Could not keep the copied image</source>
        <translation>无法保留复制的图片</translation>
    </message>
</context>
<context>
    <name>pegwillow::EditorCanvas</name>
    <message>
        <source>Finish typing first.</source>
        <translation>请先完成输入。</translation>
    </message>
    <message>
        <source>Text is too long.</source>
        <translation>文字太长。</translation>
    </message>
</context>
<context>
    <name>pegwillow::EditorRecognizedTextView</name>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
</context>
<context>
    <name>pegwillow::ImageEditor</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Saving edited image…</source>
        <translation>正在保存编辑后的图片…</translation>
    </message>
    <message>
        <source>Saved, but could not hang the image. Click Done to retry.</source>
        <translation>已保存，但无法挂上图片。点按“完成”重试。</translation>
    </message>
    <message>
        <source>Image saved, but copying failed.</source>
        <translation>图片已保存，但复制失败。</translation>
    </message>
    <message>
        <source>Image saved. Clipboard changed; automatic copy skipped.</source>
        <translation>图片已保存。剪贴板已更改，已跳过自动复制。</translation>
    </message>
    <message>
        <source>Discard these edits?</source>
        <translation>放弃这些编辑吗？</translation>
    </message>
    <message>
        <source>Keep Editing</source>
        <translation>继续编辑</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>放弃</translation>
    </message>
    <message>
        <source>Drag to select text region.</source>
        <translation>拖动以选择文字区域。</translation>
    </message>
    <message>
        <source>Recognition cancelled.</source>
        <translation>已取消识别。</translation>
    </message>
    <message>
        <source>Recognizing text…</source>
        <translation>正在识别文字…</translation>
    </message>
    <message>
        <source>No text recognized.</source>
        <translation>未识别到文字。</translation>
    </message>
    <message>
        <source>Select text to copy, or copy all.</source>
        <translation>选择要复制的文字，或全部复制。</translation>
    </message>
    <message>
        <source>Extract Text</source>
        <translation>提取文字</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>撤销</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Whole Image</source>
        <translation>整张图片</translation>
    </message>
    <message>
        <source>Select Region</source>
        <translation>选择区域</translation>
    </message>
    <message>
        <source>Cancel Recognition</source>
        <translation>取消识别</translation>
    </message>
    <message>
        <source>Copy All Text</source>
        <translation>复制全部文字</translation>
    </message>
    <message>
        <source>Edit Image</source>
        <translation>编辑图片</translation>
    </message>
    <message>
        <source>Done creates a new image and copies it.</source>
        <translation>“完成”会创建一张新图片并复制它。</translation>
    </message>
    <message>
        <source>Too many annotations. Undo an earlier step.</source>
        <translation>标注太多。请撤销之前的一步。</translation>
    </message>
    <message>
        <source>Brush Size</source>
        <translation>笔刷大小</translation>
    </message>
    <message>
        <source>Font Size</source>
        <translation>字号</translation>
    </message>
    <message>
        <source>Thickness</source>
        <translation>粗细</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Solid</source>
        <extracomment>A filled rectangle, as opposed to an outline.</extracomment>
        <translation>实心</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>黑色</translation>
    </message>
    <message>
        <source>White</source>
        <translation>白色</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>红色</translation>
    </message>
</context>
<context>
    <name>pegwillow::LineView</name>
    <message>
        <source>Take a screenshot and it will hang here</source>
        <extracomment>&quot;Copied&quot;: shown on a card once its capture is on the clipboard.</extracomment>
        <translation>截一张图，它就会挂在这里</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>已复制</translation>
    </message>
</context>
<context>
    <name>pegwillow::MarkupService</name>
    <message>
        <source>%1 did not change the picture.</source>
        <translation>%1 没有更改这张图片。</translation>
    </message>
    <message>
        <source>The capture could not be copied for editing.</source>
        <translation>无法复制截图以供编辑。</translation>
    </message>
    <message>
        <source>%1 could not be started.</source>
        <translation>无法启动 %1。</translation>
    </message>
    <message>
        <source>%1 quit unexpectedly.</source>
        <translation>%1 意外退出。</translation>
    </message>
    <message>
        <source>%1 ended with status %2.</source>
        <translation>%1 已结束，状态为 %2。</translation>
    </message>
    <message>
        <source>%1 removed the picture.</source>
        <translation>%1 删除了这张图片。</translation>
    </message>
</context>
<context>
    <name>pegwillow::Notices</name>
    <message>
        <source>Choose another with Change Shortcut… in Pegwillow&apos;s menu. The line can still be shown from that menu and by running &quot;pegwillow toggle&quot;.</source>
        <translation>请在 Pegwillow 菜单的“更改快捷键…”中另选一个。仍可从该菜单或运行“pegwillow toggle”显示晾衣绳。</translation>
    </message>
    <message>
        <source>Show it by running &quot;pegwillow toggle&quot;, for example from a keyboard shortcut of your desktop&apos;s settings.</source>
        <translation>运行“pegwillow toggle”即可显示它，例如在桌面设置中为其设定一个键盘快捷键。</translation>
    </message>
    <message>
        <source>Show it with %1, or by running &quot;pegwillow toggle&quot;, for example from a keyboard shortcut of your desktop&apos;s settings.</source>
        <translation>按 %1 或运行“pegwillow toggle”即可显示它，例如在桌面设置中为其设定一个键盘快捷键。</translation>
    </message>
    <message>
        <source>This desktop has no tray for Pegwillow&apos;s icon</source>
        <translation>此桌面没有可放置 Pegwillow 图标的托盘</translation>
    </message>
    <message>
        <source>Add %1 to GNOME&apos;s keyboard shortcuts?</source>
        <translation>要将 %1 添加到 GNOME 的键盘快捷键吗？</translation>
    </message>
    <message>
        <source>In a Wayland session Pegwillow sees %1 only while one of its own windows is in front. GNOME can run &quot;pegwillow toggle&quot; on it from anywhere. You can change or remove it later in GNOME&apos;s keyboard settings.</source>
        <translation>在 Wayland 会话中，只有 Pegwillow 自己的窗口在最前面时它才能看到 %1。GNOME 可以在任何地方用它运行“pegwillow toggle”。以后可以在 GNOME 的键盘设置中更改或删除它。</translation>
    </message>
    <message>
        <source>Add Shortcut</source>
        <translation>添加快捷键</translation>
    </message>
    <message>
        <source>GNOME&apos;s keyboard settings did not take the shortcut</source>
        <translation>GNOME 的键盘设置没有接受这个快捷键</translation>
    </message>
    <message>
        <source>Add one yourself in GNOME&apos;s keyboard settings, with the command &quot;pegwillow toggle&quot;.</source>
        <translation>请在 GNOME 的键盘设置中自行添加一个，命令为“pegwillow toggle”。</translation>
    </message>
    <message>
        <source>No, Thanks</source>
        <translation>不用了</translation>
    </message>
</context>
<context>
    <name>pegwillow::QuickLookPanel</name>
    <message>
        <source>Quick Look</source>
        <translation>快速查看</translation>
    </message>
    <message>
        <source>This file can no longer be previewed.</source>
        <translation>此文件已无法预览。</translation>
    </message>
</context>
<context>
    <name>pegwillow::SearchWindow</name>
    <message>
        <source>Find Capture</source>
        <translation>查找截图</translation>
    </message>
    <message>
        <source>Words in the capture</source>
        <translation>截图中的文字</translation>
    </message>
    <message>
        <source>Type words you remember from the capture.</source>
        <translation>输入你记得的截图中的文字。</translation>
    </message>
    <message>
        <source>No capture holds these words.</source>
        <translation>没有截图包含这些文字。</translation>
    </message>
    <message>
        <source>One capture found. Enter or a click hangs it on the line.</source>
        <translation>找到 1 张截图。按回车或点击即可把它挂上晾衣绳。</translation>
    </message>
    <message>
        <source>%1 captures found. Enter or a click hangs one on the line.</source>
        <translation>找到 %1 张截图。按回车或点击即可把其中一张挂上晾衣绳。</translation>
    </message>
</context>
<context>
    <name>pegwillow::ShortcutRecorder</name>
    <message>
        <source>Change Shortcut</source>
        <translation>更改快捷键</translation>
    </message>
    <message>
        <source>Press the new shortcut</source>
        <translation>请按下新的快捷键</translation>
    </message>
    <message>
        <source>Escape cancels. Delete removes the shortcut.</source>
        <translation>按 Esc 取消。按 Delete 删除快捷键。</translation>
    </message>
</context>
<context>
    <name>pegwillow::StatusMenu</name>
    <message>
        <source>Pegwillow, hanging copied images</source>
        <translation>Pegwillow，正在挂上复制的图片</translation>
    </message>
    <message>
        <source>Hide line</source>
        <translation>隐藏晾衣绳</translation>
    </message>
    <message>
        <source>Show line</source>
        <translation>显示晾衣绳</translation>
    </message>
    <message>
        <source>Take everything down</source>
        <translation>全部取下</translation>
    </message>
    <message>
        <source>Handle screenshots</source>
        <extracomment>Inbox mode: Pegwillow takes over where the screenshot tools save.</extracomment>
        <translation>接管截图</translation>
    </message>
    <message>
        <source>Screenshots hang instantly and do not pile up in your folders</source>
        <translation>截图立即挂上晾衣绳，不会堆积在你的文件夹里</translation>
    </message>
    <message>
        <source>Hang copied images</source>
        <translation>挂上复制的图片</translation>
    </message>
    <message>
        <source>Images you copy hang on the line too</source>
        <translation>你复制的图片也会挂到晾衣绳上</translation>
    </message>
    <message>
        <source>Bring the line down</source>
        <translation>放下晾衣绳</translation>
    </message>
    <message>
        <source>When the pointer rests at the top of the screen</source>
        <translation>指针停在屏幕顶部时</translation>
    </message>
    <message>
        <source>When something new hangs</source>
        <translation>有新内容挂上时</translation>
    </message>
    <message>
        <source>Over full screen apps</source>
        <translation>在全屏应用上方</translation>
    </message>
    <message>
        <source>Also watch folders</source>
        <translation>同时监视文件夹</translation>
    </message>
    <message>
        <source>Keep on line</source>
        <translation>晾衣绳上保留</translation>
    </message>
    <message>
        <source>As many as fit</source>
        <translation>能放下的全部</translation>
    </message>
    <message>
        <source>%1 photos</source>
        <extracomment>How many captures the line keeps; %1 is 25, 50 or 100.</extracomment>
        <translation>%1 张</translation>
    </message>
    <message>
        <source>Size</source>
        <extracomment>The size of the cards on the line.</extracomment>
        <translation>大小</translation>
    </message>
    <message>
        <source>Small</source>
        <translation>小</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中</translation>
    </message>
    <message>
        <source>Large</source>
        <translation>大</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <translation>快捷键</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Change Shortcut…</source>
        <translation>更改快捷键…</translation>
    </message>
    <message>
        <source>Open screenshots folder</source>
        <translation>打开截图文件夹</translation>
    </message>
    <message>
        <source>Sounds</source>
        <translation>声音</translation>
    </message>
    <message>
        <source>Open at login</source>
        <translation>登录时打开</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>检查更新…</translation>
    </message>
    <message>
        <source>Quit Pegwillow</source>
        <translation>退出 Pegwillow</translation>
    </message>
    <message>
        <source>Add Folder…</source>
        <translation>添加文件夹…</translation>
    </message>
    <message>
        <source>Stop Watching</source>
        <translation>停止监视</translation>
    </message>
    <message>
        <source>New images saved to this folder will hang on the line.</source>
        <translation>保存到此文件夹的新图片会挂到晾衣绳上。</translation>
    </message>
    <message>
        <source>Watch</source>
        <extracomment>The folder chooser&apos;s button: start watching the chosen folder.</extracomment>
        <translation>监视</translation>
    </message>
    <message>
        <source>Screenshots saved into Pegwillow&apos;s folder hang on the line the instant you take them. None of the screenshot tools here can be pointed there now, so Pegwillow keeps watching where they save.</source>
        <translation>保存到 Pegwillow 文件夹的截图会在你截取的那一刻挂上晾衣绳。这里的截图工具目前都无法改为保存到那里，所以 Pegwillow 会继续监视它们保存的位置。</translation>
    </message>
    <message>
        <source>%1 will save into Pegwillow&apos;s own folder, so screenshots hang on the line the instant you take them and do not pile up in your folders.</source>
        <translation>%1 将保存到 Pegwillow 自己的文件夹，所以截图会在你截取的那一刻挂上晾衣绳，不会堆积在你的文件夹里。</translation>
    </message>
    <message>
        <source>GNOME&apos;s own screenshot tool always saves into %1; Pegwillow keeps watching that folder.</source>
        <translation>GNOME 自带的截图工具总是保存到 %1；Pegwillow 会继续监视那个文件夹。</translation>
    </message>
    <message>
        <source>Drag a capture to a folder to keep it, or discard it with the cross. You can turn this off in Pegwillow&apos;s tray menu, and your tools&apos; settings come back when Pegwillow quits.</source>
        <translation>把截图拖到文件夹即可保留，或点叉号丢弃。你可以在 Pegwillow 的托盘菜单中关闭此功能；Pegwillow 退出时，截图工具的设置会恢复原样。</translation>
    </message>
    <message>
        <source>Let Pegwillow handle your screenshots?</source>
        <translation>让 Pegwillow 接管你的截图吗？</translation>
    </message>
    <message>
        <source>Turn on</source>
        <translation>开启</translation>
    </message>
    <message>
        <source>Not now</source>
        <translation>以后再说</translation>
    </message>
    <message>
        <source>Could not change the login setting</source>
        <translation>无法更改登录设置</translation>
    </message>
    <message>
        <source>Check that your autostart folder can be written to and try again.</source>
        <translation>请确认自动启动文件夹可以写入，然后重试。</translation>
    </message>
    <message>
        <source>Find Capture…</source>
        <translation>查找截图…</translation>
    </message>
    <message>
        <source>In a Wayland session this works only over X11 windows; the shortcut, the tray and &quot;pegwillow toggle&quot; work everywhere</source>
        <translation>在 Wayland 会话中，这只在 X11 窗口上方有效；快捷键、托盘和“pegwillow toggle”在任何地方都有效</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Search captures by their text</source>
        <translation>按文字搜索截图</translation>
    </message>
    <message>
        <source>Forget the index</source>
        <translation>清除索引</translation>
    </message>
</context>
<context>
    <name>pegwillow::TrimWindow</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Trim</source>
        <extracomment>Cut the recording down to the chosen range.</extracomment>
        <translation>修剪</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
</context>
</TS>

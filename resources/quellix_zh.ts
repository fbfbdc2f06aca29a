<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>About</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>The operating instructions (%1) cannot be found.</source>
        <translation>找不到使用说明（%1）。</translation>
    </message>
    <message>
        <source>No program that opens PDF files is installed, so the operating instructions cannot be shown. Please install a PDF viewer.</source>
        <translation>未安装可打开 PDF 文件的程序，无法显示使用说明。请安装 PDF 阅读器。</translation>
    </message>
    <message>
        <source>Operational instructions</source>
        <translation>使用说明</translation>
    </message>
</context>
<context>
    <name>AddDevice</name>
    <message>
        <source>(Custom name:</source>
        <translation>(自定义名：</translation>
    </message>
    <message>
        <source>Add bluetooth device</source>
        <translation>添加蓝牙量具</translation>
    </message>
    <message>
        <source>Search Device</source>
        <translation>搜索设备</translation>
    </message>
    <message>
        <source>Stop search</source>
        <translation>停止搜索</translation>
    </message>
    <message>
        <source>Bluetooth is switched off. Switch it on, then search again.</source>
        <translation>蓝牙已关闭。请打开蓝牙，然后重新搜索。</translation>
    </message>
    <message>
        <source>No Bluetooth adapter or Bluetooth service was found. Check that Bluetooth is available and running, then search again.</source>
        <translation>未找到蓝牙适配器或蓝牙服务。请确认蓝牙可用并已运行，然后重新搜索。</translation>
    </message>
    <message>
        <source>The search failed (%1). Search again.</source>
        <translation>搜索失败（%1）。请重新搜索。</translation>
    </message>
</context>
<context>
    <name>QuellixReceiver</name>
    <message>
        <source>plant: waiting</source>
        <translation>工厂：等待送达</translation>
    </message>
    <message>
        <source>plant: delivered</source>
        <translation>工厂：已送达</translation>
    </message>
    <message>
        <source>Deliver every reading to the plant's quality database and message broker</source>
        <translation>将每个读数送达工厂的质量数据库和消息代理</translation>
    </message>
    <message>
        <source>Plant connection</source>
        <translation>工厂连接</translation>
    </message>
    <message>
        <source>%1 cannot be used: readings can be written only into %2 files.</source>
        <translation>无法使用 %1：读数只能写入 %2 文件。</translation>
    </message>
    <message>
        <source>Cancel the start</source>
        <translation>取消开始</translation>
    </message>
    <message>
        <source>Continue after them</source>
        <translation>接在其后继续</translation>
    </message>
    <message>
        <source>Excel Files (%1)</source>
        <translation>Excel文件 (%1)</translation>
    </message>
    <message>
        <source>Item %1 (%2): sheet %3, cell %4 holds %5</source>
        <translation>第%1项（%2）：页面 %3 的单元格 %4 已有 %5</translation>
    </message>
    <message>
        <source>Item %1: the tool now sends readings in %2 instead of %3, so its column mixes units. Check the tool's unit setting.</source>
        <translation>第%1项：量具现在以 %2 而不是 %3 发送读数，该列将混用单位。请检查量具的单位设置。</translation>
    </message>
    <message>
        <source>Not recorded: %1</source>
        <translation>未记录：%1</translation>
    </message>
    <message>
        <source>Overwrite from the initial cells</source>
        <translation>从初始单元格覆盖</translation>
    </message>
    <message>
        <source>Reconnect automatically</source>
        <translation>自动重连</translation>
    </message>
    <message>
        <source>Reconnect a bound tool by itself when its link drops</source>
        <translation>已绑定量具的连接断开后自动重新连接</translation>
    </message>
    <message>
        <source>Spreadsheet Files (%1)</source>
        <translation>电子表格文件 (%1)</translation>
    </message>
    <message>
        <source>The first cells of this run already hold values:</source>
        <translation>本次采集的起始单元格已有数据：</translation>
    </message>
    <message>
        <source>The reading log %1 cannot be written (%2). Readings still go into the workbooks.</source>
        <translation>无法写入读数日志 %1（%2）。读数仍会写入工作簿。</translation>
    </message>
    <message>
        <source>item %1 (%2)</source>
        <translation>第%1项（%2）</translation>
    </message>
    <message>
        <source>The link to %1 was lost. It is made again by itself as soon as the tool can be reached; readings sent meanwhile do not arrive.</source>
        <translation>与%1的连接已断开。量具可以连接时将自动重新连接；断开期间发送的读数不会收到。</translation>
    </message>
    <message>
        <source>The tool %1 answers again but does not offer its readings (its measuring service is missing or incomplete). It is tried again by itself; switch the tool off and on again, or unbind it.</source>
        <translation>量具%1已重新应答，但没有提供读数（其测量服务缺失或不完整）。程序会自动继续重试；请将量具关机后重新开机，或解除绑定。</translation>
    </message>
    <message>
        <source>Battery: %1%</source>
        <translation>电池：%1%</translation>
    </message>
    <message>
        <source>Battery: %1% - low, charge or replace it soon</source>
        <translation>电池：%1% - 电量低，请尽快充电或更换电池</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Add bluetooth ruler</source>
        <translation>添加蓝牙量具</translation>
    </message>
    <message>
        <source>Add up to 8 devices.</source>
        <translation>最多添加8个设备。</translation>
    </message>
    <message>
        <source>Are you sure delete</source>
        <translation>确定删除</translation>
    </message>
    <message>
        <source>Bind</source>
        <translation>绑定</translation>
    </message>
    <message>
        <source>Bind or unbind</source>
        <translation>绑定或解绑</translation>
    </message>
    <message>
        <source>Bluetooth ruler name</source>
        <translation>蓝牙量具名称</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Del bluetooth ruler</source>
        <translation>删除蓝牙量具</translation>
    </message>
    <message>
        <source>Do you want to quit?</source>
        <translation>是否退出？</translation>
    </message>
    <message>
        <source>Do you want to reload?</source>
        <translation>是否重新加载？</translation>
    </message>
    <message>
        <source>Do you want to start?</source>
        <translation>是否开始？</translation>
    </message>
    <message>
        <source>Do you want to stop?</source>
        <translation>是否停止？</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Excel file path</source>
        <translation>Excel文件路径</translation>
    </message>
    <message>
        <source>Initial position</source>
        <translation>初始位置</translation>
    </message>
    <message>
        <source>Item %1 EXCEL does not exist.</source>
        <translation>第%1项的EXCEL文件不存在。</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Spreadsheet</source>
        <translation>电子表格</translation>
    </message>
    <message>
        <source>Built-in (fast, no window)</source>
        <translation>内置（快速，无窗口）</translation>
    </message>
    <message>
        <source>LibreOffice Calc (live)</source>
        <translation>LibreOffice Calc（实时显示）</translation>
    </message>
    <message>
        <source>Mac</source>
        <translation>物理地址</translation>
    </message>
    <message>
        <source>Move direction</source>
        <translation>移动方向</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Please check the device that needs to be deleted first.</source>
        <translation>请先勾选需要删除的设备</translation>
    </message>
    <message>
        <source>Please select the items that need to be reloaded.</source>
        <translation>请选择需要重新加载的项。</translation>
    </message>
    <message>
        <source>Please select!</source>
        <translation>请选择！</translation>
    </message>
    <message>
        <source>Please stop before closing.</source>
        <translation>请先停止后再退出。</translation>
    </message>
    <message>
        <source>Prompt information</source>
        <translation>提示信息</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Reload file</source>
        <translation>重新加载文件</translation>
    </message>
    <message>
        <source>Reveive data</source>
        <translation>接收数据</translation>
    </message>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Select EXCEL File</source>
        <translation>EXCEL文件选择</translation>
    </message>
    <message>
        <source>Sheet</source>
        <translation>存储页面</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>开始</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>System Option</source>
        <translation>系统选项</translation>
    </message>
    <message>
        <source>The device already exists.</source>
        <translation>设备已存在</translation>
    </message>
    <message>
        <source>The following files do not exist:</source>
        <translation>以下文件不存在：</translation>
    </message>
    <message>
        <source>The initial location format entered is incorrect.</source>
        <translation>初始位置格式有误</translation>
    </message>
    <message>
        <source>Item %1: the workbook %2 cannot be opened (%3). Its readings are shown but not written.</source>
        <translation>第%1项：无法打开工作簿 %2（%3）。其读数只显示，不写入。</translation>
    </message>
    <message>
        <source>The settings list %1 devices, but the table holds at most %2. The first %2 were restored; the other %3 are ignored and dropped when the table is next saved.</source>
        <translation>设置中列有%1个设备，但表格最多容纳%2个。已恢复前%2个；其余%3个被忽略，并将在下次保存表格时删除。</translation>
    </message>
    <message>
        <source>down</source>
        <translation>向下</translation>
    </message>
    <message>
        <source>its workbook or sheet is not open</source>
        <translation>其工作簿或页面未打开</translation>
    </message>
    <message>
        <source>the run is still opening its workbooks</source>
        <translation>采集仍在打开其工作簿</translation>
    </message>
    <message>
        <source>The run is still being stopped. Quit again once it has.</source>
        <translation>采集仍在停止中。停止后请再退出。</translation>
    </message>
    <message>
        <source>left</source>
        <translation>向左</translation>
    </message>
    <message>
        <source>no run</source>
        <translation>未在采集</translation>
    </message>
    <message>
        <source>not a workbook that can be opened</source>
        <translation>不是可以打开的工作簿</translation>
    </message>
    <message>
        <source>Item %1: the sheet %2 is no longer where it was in the workbook. Reload the workbook; until then its readings are shown but not written.</source>
        <translation>第%1项：工作表 %2 已不在工作簿中原来的位置。请重新加载工作簿；在此之前其读数只显示，不写入。</translation>
    </message>
    <message>
        <source>Item %1: no sheet is selected. Its readings are shown but not written.</source>
        <translation>第%1项：未选择工作表。其读数只显示，不写入。</translation>
    </message>
    <message>
        <source>Item %1: the workbook %2 is open in another program. Readings saved now may be lost when that program saves it: close it there.</source>
        <translation>第%1项：工作簿 %2 已在其他程序中打开。该程序保存时，现在保存的读数可能会丢失：请在该程序中关闭它。</translation>
    </message>
    <message>
        <source>Item %1: the reading %2 could not be saved in the workbook (%3). The run goes on; readings are not saved until this is put right.</source>
        <translation>第%1项：读数 %2 无法保存到工作簿（%3）。采集继续进行；在问题解决之前，读数不会被保存。</translation>
    </message>
    <message>
        <source>its sheet is no longer in the sheet list</source>
        <translation>其工作表已不在工作表列表中</translation>
    </message>
    <message>
        <source>right</source>
        <translation>向右</translation>
    </message>
    <message>
        <source>The reading journal %1 cannot be written (%2). Readings still go into the workbooks, but a crash now may lose their record.</source>
        <translation>读数日志库 %1 无法写入（%2）。读数仍写入工作簿，但此时程序崩溃可能丢失其记录。</translation>
    </message>
    <message>
        <source>automatic reading not allowed</source>
        <translation>不允许自动读数</translation>
    </message>
    <message>
        <source>corrupt frame</source>
        <translation>数据帧损坏</translation>
    </message>
    <message>
        <source>its tool&apos;s row was removed</source>
        <translation>其量具所在行已被删除</translation>
    </message>
    <message>
        <source>the edge of the sheet is reached at %1</source>
        <translation>已到达页面边缘 %1</translation>
    </message>
    <message>
        <source>the row does not take part in the run</source>
        <translation>该行未参与本次采集</translation>
    </message>
    <message>
        <source>the run is paused</source>
        <translation>采集已暂停</translation>
    </message>
    <message>
        <source>the start question is not answered yet</source>
        <translation>开始时的询问尚未回答</translation>
    </message>
    <message>
        <source>the workbook could not be saved</source>
        <translation>工作簿无法保存</translation>
    </message>
    <message>
        <source>the cell %1 was refused</source>
        <translation>单元格 %1 被拒绝</translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation>未保存：%1</translation>
    </message>
    <message>
        <source>saving…</source>
        <translation>正在保存…</translation>
    </message>
    <message>
        <source>the workbook was closed before its save was confirmed</source>
        <translation>工作簿在保存得到确认之前已关闭</translation>
    </message>
    <message>
        <source>sheet %1 was renamed or removed in another program</source>
        <translation>工作表 %1 已在其他程序中被重命名或删除</translation>
    </message>
    <message>
        <source>The settings cannot be saved. Check that this file can be written:</source>
        <translation>设置无法保存。请检查此文件是否可以写入：</translation>
    </message>
    <message>
        <source>Unbind</source>
        <translation>解绑</translation>
    </message>
    <message>
        <source>up</source>
        <translation>向上</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>%1 cannot be used: it cannot be read as a workbook (%2). The row keeps its workbook.</source>
        <translation>%1 无法使用：它不能作为工作簿读取（%2）。该行保留原来的工作簿。</translation>
    </message>
    <message>
        <source>Item %1 (%2): %3</source>
        <translation>第%1项（%2）：%3</translation>
    </message>
    <message>
        <source>Item %1: %2</source>
        <translation>第%1项：%2</translation>
    </message>
    <message>
        <source>Item %1: %2 was saved in another program (by %3), which erased %4 readings of this run from it. They have been written into it again.</source>
        <translation>第%1项：%2 已在其他程序中被保存（保存者：%3），本次运行的 %4 个读数因此从中丢失。这些读数已重新写入。</translation>
    </message>
    <message>
        <source>Item %1: the reading %2 was not written on sheet %3: %4. A formula, or a value this run did not write, is not written over; the row's next readings go on to the cells after it. Readings not written are kept in the reading log.</source>
        <translation>第%1项：读数 %2 未写入工作表 %3：%4。公式以及不是本次运行写入的值都不会被覆盖；该行之后的读数继续写入其后的单元格。未写入的读数保存在读数记录中。</translation>
    </message>
    <message>
        <source>Item %1: the workbook %2 cannot be read (%3). The row keeps its sheets and where it got to.</source>
        <translation>第%1项：无法读取工作簿 %2（%3）。该行保留其工作表和已写到的位置。</translation>
    </message>
    <message>
        <source>Items %1 and %2 write into one workbook and sheet (%3), and their cells meet at %4.</source>
        <translation>第%1项和第%2项写入同一工作簿的同一工作表（%3），它们的单元格在 %4 处相遇。</translation>
    </message>
    <message>
        <source>Start anyway</source>
        <translation>仍然开始</translation>
    </message>
    <message>
        <source>The run does not start: these items cannot be written. Put them right or untick them.</source>
        <translation>无法开始运行：以下各项无法写入。请修正或取消勾选。</translation>
    </message>
    <message>
        <source>Their readings would be written over each other. Give one of them another sheet, initial position or direction, or untick it.</source>
        <translation>它们的读数会互相覆盖。请为其中一项选择其他工作表、初始位置或方向，或取消勾选。</translation>
    </message>
    <message>
        <source>These workbooks are open in another program:</source>
        <translation>以下工作簿已在其他程序中打开：</translation>
    </message>
    <message>
        <source>When that program saves them, it writes its own older copy over the readings saved now. Close them there first.</source>
        <translation>该程序保存时会用它自己的旧副本覆盖现在保存的读数。请先在该程序中关闭它们。</translation>
    </message>
    <message>
        <source>Write through LibreOffice Calc</source>
        <translation>通过 LibreOffice Calc 写入</translation>
    </message>
    <message>
        <source>an unknown user</source>
        <translation>未知用户</translation>
    </message>
    <message>
        <source>no sheet is selected</source>
        <translation>未选择工作表</translation>
    </message>
    <message>
        <source>the sheet %1 is no longer where it was in the workbook: reload it</source>
        <translation>工作表 %1 已不在工作簿中原来的位置：请重新加载</translation>
    </message>
    <message>
        <source>the sheet %1 takes no cells (a chart sheet)</source>
        <translation>工作表 %1 不含单元格（图表工作表）</translation>
    </message>
    <message>
        <source>the workbook %1 cannot be opened (%2)</source>
        <translation>无法打开工作簿 %1（%2）</translation>
    </message>
    <message>
        <source>%1 is not a column: give its letters, from A to XFD.</source>
        <translation>%1 不是列：请输入列字母，从 A 到 XFD。</translation>
    </message>
    <message>
        <source>&amp;Operator:</source>
        <translation>操作员(&amp;O)：</translation>
    </message>
    <message>
        <source>&amp;Part / serial:</source>
        <translation>零件/序列号(&amp;P)：</translation>
    </message>
    <message>
        <source>Bind tools again at start</source>
        <translation>启动时重新绑定量具</translation>
    </message>
    <message>
        <source>Item %1 was not skipped: %2.</source>
        <translation>第 %1 项未跳过：%2。</translation>
    </message>
    <message>
        <source>Item %1: %2 left empty.</source>
        <translation>第 %1 项：%2 留空。</translation>
    </message>
    <message>
        <source>Next part (%1)</source>
        <translation>下一零件 (%1)</translation>
    </message>
    <message>
        <source>Next part works during a run.</source>
        <translation>“下一零件”只在采集运行中可用。</translation>
    </message>
    <message>
        <source>Next part: %1 tool(s) had no reading for the last part; their cells were left empty.</source>
        <translation>下一零件：%1 个量具在上一零件没有读数，其单元格已留空。</translation>
    </message>
    <message>
        <source>Next part: scan or type its number.</source>
        <translation>下一零件：请扫描或输入其编号。</translation>
    </message>
    <message>
        <source>No part number: readings are recorded without one.</source>
        <translation>无零件号：读数将不带零件号记录。</translation>
    </message>
    <message>
        <source>No run. Tick the tools that take part, then press Start.</source>
        <translation>未在运行。请勾选参与的量具，然后按“开始”。</translation>
    </message>
    <message>
        <source>Part %1: the following readings are recorded for it.</source>
        <translation>零件 %1：之后的读数记录到该零件。</translation>
    </message>
    <message>
        <source>Part number into a column…</source>
        <translation>零件号写入列…</translation>
    </message>
    <message>
        <source>Paused: readings are shown, not written. The workbooks can be edited; press Continue to go on.</source>
        <translation>已暂停：读数只显示，不写入。可以编辑工作簿；按“继续”恢复。</translation>
    </message>
    <message>
        <source>Starting: the run writes nothing until its workbooks are open and the questions at Start are answered.</source>
        <translation>正在开始：工作簿打开、开始时的问题回答之前，不写入任何读数。</translation>
    </message>
    <message>
        <source>Running.</source>
        <translation>运行中。</translation>
    </message>
    <message>
        <source>Skip: leave this tool&apos;s next cell empty</source>
        <translation>跳过：此量具的下一个单元格留空</translation>
    </message>
    <message>
        <source>Station view</source>
        <translation>工位视图</translation>
    </message>
    <message>
        <source>Table</source>
        <translation>表格</translation>
    </message>
    <message>
        <source>This desktop has no system tray: the window was minimised instead of hidden, and the program goes on running. Quit ends it (System Option, Quit).</source>
        <translation>此桌面没有系统托盘：窗口已最小化而不是隐藏，程序仍在运行。退出请用“系统选项”→“退出”。</translation>
    </message>
    <message>
        <source>Tools bound when the program ended are bound again at start, and the Select ticks are kept</source>
        <translation>程序结束时已绑定的量具在启动时重新绑定，并保留“选择”勾选</translation>
    </message>
    <message>
        <source>Tools without a reading for this part leave their cell empty, so that every tool goes on to the next part on the same line</source>
        <translation>本零件没有读数的量具将其单元格留空，使所有量具在同一行继续下一零件</translation>
    </message>
    <message>
        <source>Typing into the workbooks is blocked while the run goes on; press Pause to work in them.</source>
        <translation>运行期间无法在工作簿中输入；要编辑工作簿请按“暂停”。</translation>
    </message>
    <message>
        <source>Write the part number into this column of each reading&apos;s row (a letter such as A; empty for none):</source>
        <translation>将零件号写入每个读数所在行的此列（列字母，如 A；留空表示不写）：</translation>
    </message>
    <message>
        <source>operator id</source>
        <translation>操作员编号</translation>
    </message>
    <message>
        <source>scan or type, then Enter</source>
        <translation>扫描或输入后按回车</translation>
    </message>
    <message>
        <source>the row takes no readings now</source>
        <translation>该行当前不接收读数</translation>
    </message>
    <message>
        <source>another program's save erased it and it cannot be written again (%1)</source>
        <translation>其他程序的保存抹去了它，且无法重新写入（%1）</translation>
    </message>
    <message>
        <source>%1 readings exported to %2.</source>
        <translation>已将 %1 个读数导出到 %2。</translation>
    </message>
    <message>
        <source>%1, implausible</source>
        <translation>%1，不可信</translation>
    </message>
    <message>
        <source>%1, in tolerance</source>
        <translation>%1，合格</translation>
    </message>
    <message>
        <source>%1, out, above by %2</source>
        <translation>%1，超差，偏大 %2</translation>
    </message>
    <message>
        <source>%1, out, below by %2</source>
        <translation>%1，超差，偏小 %2</translation>
    </message>
    <message>
        <source>AQDEF (*.dfq)</source>
        <translation>AQDEF (*.dfq)</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>Calibration due soon:</source>
        <translation>即将到期校准：</translation>
    </message>
    <message>
        <source>Characteristic...</source>
        <translation>特性...</translation>
    </message>
    <message>
        <source>Day</source>
        <translation>日期</translation>
    </message>
    <message>
        <source>Export readings</source>
        <translation>导出读数</translation>
    </message>
    <message>
        <source>Export readings...</source>
        <translation>导出读数...</translation>
    </message>
    <message>
        <source>Item %1 %2%3: due %4</source>
        <translation>第 %1 项 %2%3：校准到期 %4</translation>
    </message>
    <message>
        <source>Keep it out</source>
        <translation>不参与</translation>
    </message>
    <message>
        <source>Let it take part in this run anyway?</source>
        <translation>仍让它参与本次采集吗？</translation>
    </message>
    <message>
        <source>No readings to export for this selection.</source>
        <translation>所选范围内没有可导出的读数。</translation>
    </message>
    <message>
        <source>Part description</source>
        <translation>零件描述</translation>
    </message>
    <message>
        <source>Part number</source>
        <translation>零件号</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>采集批次</translation>
    </message>
    <message>
        <source>Take part (recorded)</source>
        <translation>参与（将被记录）</translation>
    </message>
    <message>
        <source>The calibration of this gauge is overdue:</source>
        <translation>此量具的校准已过期：</translation>
    </message>
    <message>
        <source>The export could not be written to %1: %2</source>
        <translation>无法将导出写入 %1：%2</translation>
    </message>
    <message>
        <source>The journal %1 could not be read: %2</source>
        <translation>无法读取日志 %1：%2</translation>
    </message>
    <message>
        <source>above by %1</source>
        <translation>偏大 %1</translation>
    </message>
    <message>
        <source>below by %1</source>
        <translation>偏小 %1</translation>
    </message>
    <message>
        <source>The whole day</source>
        <translation>全天</translation>
    </message>
    <message>
        <source>Run from %1 (readings: %2)</source>
        <translation>%1 开始的运行（读数：%2）</translation>
    </message>
    <message>
        <source>part %1</source>
        <translation>零件 %1</translation>
    </message>
    <message>
        <source>implausible</source>
        <translation>不可信</translation>
    </message>
    <message>
        <source>in tolerance</source>
        <translation>合格</translation>
    </message>
    <message>
        <source>its gauge is overdue for calibration</source>
        <translation>其量具校准已过期</translation>
    </message>
    <message>
        <source>sent as %1 %2</source>
        <translation>发送值 %1 %2</translation>
    </message>
</context>
<context>
    <name>QFullScreen</name>
    <message>
        <source>Form</source>
        <translation></translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation></translation>
    </message>
</context>
<context>
    <name>PlantDialog</name>
    <message>
        <source>%1 readings not yet delivered</source>
        <translation>%1 个读数尚未送达</translation>
    </message>
    <message>
        <source>%1; delivered up to reading %2, %3 waiting</source>
        <translation>%1；已送达至第 %2 个读数，%3 个等待中</translation>
    </message>
    <message>
        <source>(made with the station's journal)</source>
        <translation>（随工位日志生成）</translation>
    </message>
    <message>
        <source>Backlog</source>
        <translation>积压</translation>
    </message>
    <message>
        <source>Broker: %1</source>
        <translation>消息代理：%1</translation>
    </message>
    <message>
        <source>Broker: connected.</source>
        <translation>消息代理：已连接。</translation>
    </message>
    <message>
        <source>CA file</source>
        <translation>CA 证书文件</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>正在连接</translation>
    </message>
    <message>
        <source>Database</source>
        <translation>数据库</translation>
    </message>
    <message>
        <source>Database: %1</source>
        <translation>数据库：%1</translation>
    </message>
    <message>
        <source>Database: connected.</source>
        <translation>数据库：已连接。</translation>
    </message>
    <message>
        <source>Host</source>
        <translation>主机</translation>
    </message>
    <message>
        <source>Last delivery: %1 UTC</source>
        <translation>最近送达：%1 UTC</translation>
    </message>
    <message>
        <source>Last error: %1</source>
        <translation>最近错误：%1</translation>
    </message>
    <message>
        <source>Message broker (MQTT)</source>
        <translation>消息代理（MQTT）</translation>
    </message>
    <message>
        <source>Nothing to test: give the database's or the broker's host.</source>
        <translation>没有可测试的连接：请填写数据库或消息代理的主机。</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Off (no host set)</source>
        <translation>关闭（未设置主机）</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>离线</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>在线</translation>
    </message>
    <message>
        <source>Password file</source>
        <translation>密码文件</translation>
    </message>
    <message>
        <source>Plant connection</source>
        <translation>工厂连接</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>Quality database (PostgreSQL)</source>
        <translation>质量数据库（PostgreSQL）</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>工位</translation>
    </message>
    <message>
        <source>Station id</source>
        <translation>工位标识</translation>
    </message>
    <message>
        <source>Station name</source>
        <translation>工位名称</translation>
    </message>
    <message>
        <source>TLS</source>
        <translation>TLS</translation>
    </message>
    <message>
        <source>TLS mode</source>
        <translation>TLS 模式</translation>
    </message>
    <message>
        <source>Test connection</source>
        <translation>测试连接</translation>
    </message>
    <message>
        <source>Testing...</source>
        <translation>正在测试……</translation>
    </message>
    <message>
        <source>Topic prefix</source>
        <translation>主题前缀</translation>
    </message>
    <message>
        <source>User</source>
        <translation>用户</translation>
    </message>
    <message>
        <source>Warn when a reading waits longer than (hours)</source>
        <translation>读数等待超过此时长时警告（小时）</translation>
    </message>
    <message>
        <source>Warn when the journal passes (MB)</source>
        <translation>日志超过此大小时警告（MB）</translation>
    </message>
    <message>
        <source>Warning: readings have waited long or the journal is large: please check the plant connection.</source>
        <translation>警告：读数已等待很久或日志过大，请检查工厂连接。</translation>
    </message>
    <message>
        <source>verify-full checks the server's certificate and name: keep it for a server on the network.</source>
        <translation>verify-full 会校验服务器的证书和名称：网络上的服务器请保留此设置。</translation>
    </message>
</context>
<context>
    <name>PlantLink</name>
    <message>
        <source>The connection failed.</source>
        <translation>连接失败。</translation>
    </message>
    <message>
        <source>The journal %1 cannot be read: %2</source>
        <translation>无法读取日志 %1：%2</translation>
    </message>
    <message>
        <source>The password file %1 cannot be read.</source>
        <translation>无法读取密码文件 %1。</translation>
    </message>
    <message>
        <source>The password file %1 may be read by others: it must belong to you and have no rights for group or others (chmod 600).</source>
        <translation>密码文件 %1 可被他人读取：它必须属于您，且组和其他用户没有任何权限（chmod 600）。</translation>
    </message>
    <message>
        <source>The password file cannot be used.</source>
        <translation>无法使用密码文件。</translation>
    </message>
    <message>
        <source>The secure connection (TLS) failed: check the TLS mode and the CA file.</source>
        <translation>安全连接（TLS）失败：请检查 TLS 模式和 CA 证书文件。</translation>
    </message>
    <message>
        <source>The server cannot be reached.</source>
        <translation>无法连接到服务器。</translation>
    </message>
    <message>
        <source>The server did not answer in time.</source>
        <translation>服务器未及时应答。</translation>
    </message>
    <message>
        <source>The server refused the data.</source>
        <translation>服务器拒绝了数据。</translation>
    </message>
    <message>
        <source>The server refused the user name or password.</source>
        <translation>服务器拒绝了用户名或密码。</translation>
    </message>
    <message>
        <source>The station's journal cannot be read.</source>
        <translation>无法读取工位日志。</translation>
    </message>
    <message>
        <source>This station is not registered in the plant database for this user.</source>
        <translation>此工位未以该用户在工厂数据库中注册。</translation>
    </message>
</context>
<context>
    <name>StationTile</name>
    <message>
        <source>Leave this cell empty: the next reading goes one cell further</source>
        <translation>此单元格留空：下一个读数写入再下一个单元格</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>跳过</translation>
    </message>
</context>
<context>
    <name>StationView</name>
    <message>
        <source>NOT SAVED</source>
        <translation>未保存</translation>
    </message>
    <message>
        <source>not recorded</source>
        <translation>未记录</translation>
    </message>
    <message>
        <source>saved</source>
        <translation>已保存</translation>
    </message>
    <message>
        <source>saving…</source>
        <translation>正在保存…</translation>
    </message>
</context>
<context>
    <name>RowQualityDialog</name>
    <message>
        <source>%1: not a number (use a decimal point, as 12.30)</source>
        <translation>%1：不是数字（请用小数点，如 12.30）</translation>
    </message>
    <message>
        <source>/</source>
        <translation>/</translation>
    </message>
    <message>
        <source>A cell beside the reading cannot be the reading&apos;s own cell.</source>
        <translation>旁边的单元格不能是读数本身的单元格。</translation>
    </message>
    <message>
        <source>A tolerance needs the nominal.</source>
        <translation>公差需要名义值。</translation>
    </message>
    <message>
        <source>Calibration due</source>
        <translation>校准到期</translation>
    </message>
    <message>
        <source>Characteristic</source>
        <translation>特性</translation>
    </message>
    <message>
        <source>Characteristic of %1</source>
        <translation>%1 的特性</translation>
    </message>
    <message>
        <source>Decimals</source>
        <translation>小数位数</translation>
    </message>
    <message>
        <source>Gauge id</source>
        <translation>量具编号</translation>
    </message>
    <message>
        <source>Limits</source>
        <translation>界限</translation>
    </message>
    <message>
        <source>Nominal</source>
        <translation>名义值</translation>
    </message>
    <message>
        <source>Plausible from</source>
        <translation>可信范围从</translation>
    </message>
    <message>
        <source>Readings written in</source>
        <translation>读数写入单位</translation>
    </message>
    <message>
        <source>The lower limit is above the upper limit.</source>
        <translation>下限高于上限。</translation>
    </message>
    <message>
        <source>The lower tolerance is above the upper one.</source>
        <translation>下公差高于上公差。</translation>
    </message>
    <message>
        <source>The plausible range ends before it begins.</source>
        <translation>可信范围的终点在起点之前。</translation>
    </message>
    <message>
        <source>The verdict and the time cannot share a cell.</source>
        <translation>判定和时间不能使用同一个单元格。</translation>
    </message>
    <message>
        <source>Time into the cell</source>
        <translation>时间写入单元格</translation>
    </message>
    <message>
        <source>Typed tolerances replace the limits: nominal + lower tolerance to nominal + upper tolerance</source>
        <translation>填写的公差将替代界限：名义值 + 下公差 到 名义值 + 上公差</translation>
    </message>
    <message>
        <source>Unit of the limits</source>
        <translation>界限的单位</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>判定</translation>
    </message>
    <message>
        <source>Verdict cell</source>
        <translation>判定单元格</translation>
    </message>
    <message>
        <source>as sent</source>
        <translation>按发送单位</translation>
    </message>
    <message>
        <source>as the reading cell&apos;s fill colour</source>
        <translation>作为读数单元格的填充色</translation>
    </message>
    <message>
        <source>as the tool sends them</source>
        <translation>按工具发送的位数</translation>
    </message>
    <message>
        <source>automatic (the limits&apos; unit, else the first reading&apos;s)</source>
        <translation>自动（界限的单位，否则为第一个读数的单位）</translation>
    </message>
    <message>
        <source>columns, rows</source>
        <translation>列，行</translation>
    </message>
    <message>
        <source>its word into the cell at</source>
        <translation>判定词写入单元格</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>not in the workbook</source>
        <translation>不写入工作簿</translation>
    </message>
    <message>
        <source>or tolerance</source>
        <translation>或公差</translation>
    </message>
    <message>
        <source>to</source>
        <translation>至</translation>
    </message>
</context>
</TS>
